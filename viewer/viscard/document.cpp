// The opened scene's operations for the page: objects by name and their
// flags, the selection, the measured length, the attached record text and
// the view node with its camera.
#include <cmath>

#include "viewer/viscard/lumiscope.h"

namespace Lumiscope {

// The main window must already exist when a document is made, because the view node is bound to
// its 3D view and so to that view's camera.
SceneDocument::SceneDocument(Control* control, std::unique_ptr<Scene> scene, MemoryReservation memory)
    : control_(control),
      scene_(std::move(scene)),
      memory_(std::move(memory)),
      viewNode_(control->GetMainWindow()->GetSceneWindow()) {}

w5_NODE* SceneDocument::FindObject(const std::wstring& name) const { return scene_->FindNode(name); }

bool SceneDocument::ObjectOperation(w5_NODE* node, uint32_t bits, bool set) {
  if (!node) return false;
  if (set)
    node->flags |= bits;
  else
    node->flags &= ~bits;
  // The hidden test reads the flags after the change, so hiding the selected node, or changing any
  // bit while it is hidden, clears the selection and emits its deselection.
  if ((node->flags & W5_NODE_HIDDEN) && selected_ == node) Select(nullptr);
  return true;
}

void SceneDocument::Select(w5_NODE* node) {
  // Selecting the node that is already selected emits nothing; otherwise the old node's
  // deselection is emitted before the new node's selection.
  if (node == selected_) return;
  w5_NODE* old = selected_;
  selected_ = node;
  SelectionSource* source = control_->GetSelectionSource();
  if (old) source->selectionChanged.Emit(old, false);
  if (node) source->selectionChanged.Emit(node, true);
}

bool SceneDocument::SelectMarkup(w5_NODE* markup, bool select) {
  // Only nodes with a collaboration id, that is markups, are accepted. Deselecting a markup that
  // is not the selection keeps the selection as it is but still repaints and returns true.
  if (!markup || control_->GetCollaboration()->GetId(markup) < 0) return false;
  if (select)
    Select(markup);
  else if (selected_ == markup)
    Select(nullptr);
  control_->Repaint(0);
  return true;
}

void SceneDocument::AddMeasuredPoint(const Vec3& point) {
  // At most two points are kept: with A and B stored, adding C drops A and leaves B, C.
  if (measured_.size() == 2) measured_.erase(measured_.begin());
  measured_.push_back(point);
}

float SceneDocument::GetValue() const {
  // With fewer than two points, the last value accepted by SetValue is returned, or 0 if none was.
  if (measured_.size() < 2) return pendingValue_;
  const Vec3 &a = measured_[0], &b = measured_[1];
  // This is the Euclidean distance: a=(0,0,0) and b=(3,4,0) give 5.
  return float(std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2])));
}

void SceneDocument::SetValue(float value, int apply) {
  // NaN, infinite and negative lengths are refused. A valid one is remembered even without two
  // points.
  if (!std::isfinite(value) || value < 0) return;
  pendingValue_ = value;
  if (measured_.size() < 2) return;
  Vec3 a = measured_[0], b = measured_[1];
  Vec3 d = Normalized({b[0] - a[0], b[1] - a[1], b[2] - a[2]});
  // A zero direction leaves both points unchanged.
  if (d == Vec3{0, 0, 0}) return;
  // With a=(0,0,0), b=(3,4,0) and value 10, d is (0.6,0.8,0) and b becomes (6,8,0).
  measured_[1] = {a[0] + d[0] * value, a[1] + d[1] * value, a[2] + d[2] * value};
  if (apply) control_->Repaint(0);
}

float SceneDocument::GetUnitFactor(int unitSystem) const {
  // Only the metric system (0) is known: metres per scene unit.
  return unitSystem == 0 ? float(scene_->unitInMetres) : 1.0f;
}

bool SceneDocument::GetAttachedRecordText(w5_STRING* out) const {
  // Without a selection, or when the selection has no text attribute, false is returned and out is
  // untouched.
  const w5_ATTRIBUTE* record = selected_ ? selected_->Attribute(w5_ATTRIBUTE::kText) : nullptr;
  if (!record) return false;
  out->Set(record->text);
  return true;
}

// --- the view node and its camera ---

void ViewNode::GetMatrix(double out[16]) const {
  Matrix4 m = view_->camera().CameraMatrix();
  for (int i = 0; i < 16; ++i) out[i] = m[i];
}

bool ViewNode::SetMatrix(const double value[16]) {
  Matrix4 m;
  for (int i = 0; i < 16; ++i) m[i] = value[i];
  return view_->camera().SetCameraMatrix(m);
}

bool CameraObject::GetParameter(int which, float* value) const {
  const Camera& c = view_->camera();
  if (which == kParamDistance) *value = float(c.distance);
  else if (which == kParamOrthoHeight) *value = float(c.orthoHeight);
  else return false;
  return true;
}

bool CameraObject::SetParameter(int which, float value) {
  // Zero, negative and non-finite values are refused before the parameter number is looked at.
  if (!std::isfinite(value) || value <= 0) return false;
  Camera& c = view_->camera();
  if (which == kParamDistance) c.distance = value;
  else if (which == kParamOrthoHeight) c.orthoHeight = value;
  else return false;
  return true;
}

bool CameraObject::GetVector(int which, float out[3]) const {
  const Camera& c = view_->camera();
  const Vec3* v = which == kVectorPosition ? &c.position : which == kVectorDirection ? &c.direction : which == kVectorUp ? &c.up : nullptr;
  if (!v) return false;
  for (int i = 0; i < 3; ++i) out[i] = float((*v)[i]);
  return true;
}

bool CameraObject::SetVector(int which, const float value[3]) {
  Camera& c = view_->camera();
  Vec3 v{value[0], value[1], value[2]};
  if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return false;
  if (which == kVectorPosition) {
    c.position = v;
    return true;
  }
  // A position may be any finite vector, even zero; a direction or an up of zero length is
  // refused.
  if (Normalized(v) == Vec3{0, 0, 0}) return false;
  if (which == kVectorDirection) {
    c.direction = Normalized(v);
    c.Normalize();
    return true;
  }
  if (which != kVectorUp) return false;
  // The up is kept square to the direction; one along it is refused before
  // anything changes.
  Vec3 right = Normalized(Cross(c.direction, Normalized(v)));
  if (right == Vec3{0, 0, 0}) return false;
  // With direction (0,0,-1) and v=(0,1,0), right is (1,0,0) and up comes out as (0,1,0).
  c.up = Normalized(Cross(right, c.direction));
  return true;
}

bool CameraObject::GetProperty(int id, float* value) const {
  if (id != kPropertyFieldOfView) return false;
  *value = float(view_->camera().fieldOfView);
  return true;
}

bool CameraObject::SetProperty(int id, float value) {
  // The bounds are exclusive, and NaN fails both comparisons, so it is refused.
  if (id != kPropertyFieldOfView || !(value > 0.5f && value < 179.5f)) return false;
  view_->camera().fieldOfView = value;
  return true;
}

bool CameraObject::GetViewFlag() const { return view_->camera().orthographic; }
void CameraObject::SetViewFlag(bool orthographic) { view_->camera().orthographic = orthographic; }

}  // namespace Lumiscope

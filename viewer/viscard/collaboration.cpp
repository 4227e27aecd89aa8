// Markups of the collaboration: records from and to our JSON text, and their
// nodes in the scene.
#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "viewer/viscard/lumiscope.h"
#include "viewer/viscard/messages.h"

namespace Lumiscope {
namespace {

// Only a full local path ("C:\\..."): anything else (a URL, a share, a
// device, a path relative to whatever folder is current) names no file of
// ours.
bool IsLocalFilePath(const std::wstring& path) {
  return path.size() >= 3 && path[0] < 0x80 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\' &&
         path.find(L':', 2) == std::wstring::npos;
}

// Markup files are small; a larger one is refused rather than read.
bool ReadFileBytes(const std::wstring& path, std::string* out, std::wstring* error) {
  if (path.empty()) {
    *error = L"neither markups nor the name of a markups file were given";
    return false;
  }
  if (!IsLocalFilePath(path)) {
    *error = L"markups are read only from a local file";
    return false;
  }
  // One text for a file that is missing, unreadable or too large: a
  // page learns nothing of which files exist or how large they are.
  const std::wstring cannot = L"cannot read " + path + L" (it is missing, unreadable or larger than " +
                              std::to_wstring(kMaxMarkupsBytes >> 20) + L" MB)";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = cannot;
    return false;
  }
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file, &size) != 0;
  if (ok && uint64_t(size.QuadPart) > kMaxMarkupsBytes) {
    CloseHandle(file);
    *error = cannot;
    return false;
  }
  if (ok) {
    out->resize(size_t(size.QuadPart));
    DWORD read = 0;
    ok = out->empty() || (ReadFile(file, &(*out)[0], DWORD(out->size()), &read, nullptr) && read == out->size());
  }
  CloseHandle(file);
  if (!ok) *error = cannot;
  return ok;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes, std::wstring* error) {
  if (!IsLocalFilePath(path)) {
    *error = L"markups are written only to a local file";
    return false;
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = L"cannot create " + path;
    return false;
  }
  DWORD written = 0;
  bool ok = bytes.empty() || (WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size());
  ok = CloseHandle(file) && ok;
  if (!ok) *error = L"cannot write " + path;
  return ok;
}

// An id no markup has: one above the largest, or the smallest free one when
// that would wrap around past the largest number.
uint64_t FreeId(const std::vector<MarkupRecord>& records) {
  uint64_t top = 0;
  for (const MarkupRecord& r : records) top = std::max(top, r.id);
  if (top < UINT64_MAX) return top + 1;
  std::vector<uint64_t> ids;
  ids.reserve(records.size());
  for (const MarkupRecord& r : records) ids.push_back(r.id);
  std::sort(ids.begin(), ids.end());
  uint64_t free = 1;
  for (uint64_t id : ids)
    if (id == free) ++free;
    else if (id > free) break;
  return free;
}

}  // namespace

Collaboration::Collaboration(Control* control) : Object(control), control_(control) {}

bool Collaboration::Fail(const std::wstring& message) {
  ReportError(message);
  sessionUpdated.Emit(false);
  return false;
}

void Collaboration::ReportError(const std::wstring& message) {
  bool handled = false;
  errorOccured.Emit(message, handled);
}

bool Collaboration::Load(const std::string& json, const std::wstring& path, int64_t flags) {
  if (!control_->GetSceneProperties()->GetAllowSceneModifications())
    return Fail(MessageWith(kMsgCannotLoadMarkups, Message(kMsgModificationsRefused)));
  std::string text = json;
  std::wstring error;
  if (text.empty() && !ReadFileBytes(path, &text, &error)) return Fail(MessageWith(kMsgCannotLoadMarkups, error));
  std::vector<MarkupRecord> loaded;
  size_t kept = (flags & 1) ? records_.size() : 0;
  bool tooMany = false;
  // Reading stops where the session would be full: a text of many markups
  // costs no more than the session may hold.
  if (!ParseMarkups(text, loaded, error, kMaxMarkups - kept, &tooMany)) {
    if (tooMany)
      error = L"the session would hold more than " + std::to_wstring(kMaxMarkups) + L" markups (" +
              std::to_wstring(kept) + L" are there already); it may hold at most " + std::to_wstring(kMaxMarkups);
    return Fail(MessageWith(kMsgCannotLoadMarkups, error));
  }
  Scene* scene = scene_;
  AttachTo(nullptr);
  if (!(flags & 1)) {
    records_.clear();
    index_.clear();
  }
  // One above the largest id; 0 once an id is the largest number, when a
  // clash takes the smallest free id instead of wrapping around.
  uint64_t next = 1;
  auto raise = [&next](uint64_t id) {
    if (next && id >= next) next = id + 1;
  };
  auto freeId = [&] {
    if (next) return next;
    uint64_t free = 1;
    while (index_.count(free)) ++free;
    return free;
  };
  for (const auto& have : records_) raise(have.id);
  for (MarkupRecord& r : loaded) {
    // A loaded id that is taken already gets a new one.
    if (index_.count(r.id)) r.id = freeId();
    raise(r.id);
    index_[r.id] = records_.size();
    records_.push_back(std::move(r));
  }
  AttachTo(scene);
  modified_ = false;
  control_->Repaint(0);
  sessionUpdated.Emit(true);
  return true;
}

std::string Collaboration::SaveText() const { return WriteMarkups(records_); }

bool Collaboration::Save(const std::string&, const std::wstring& path, int64_t flags) {
  std::wstring error;
  if (flags != 0) return Fail(MessageWith(kMsgCannotSaveMarkups, L"unknown options"));
  if (path.empty() || !WriteFileBytes(path, SaveText(), &error))
    return Fail(MessageWith(kMsgCannotSaveMarkups, error.empty() ? std::wstring(L"no file named") : error));
  modified_ = false;
  sessionUpdated.Emit(true);
  return true;
}

w5_NODE* Collaboration::GetMarkup(int64_t id) const {
  auto found = index_.find(uint64_t(id));
  return found == index_.end() ? nullptr : NodeAt(found->second);
}

void Collaboration::Reindex() {
  index_.clear();
  for (size_t i = 0; i < records_.size(); ++i) index_[records_[i].id] = i;
}

int64_t Collaboration::GetId(const w5_NODE* node) const {
  if (!node) return -1;
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i] == node) return int64_t(records_[i].id);
  return -1;
}

w5_NODE* Collaboration::MakeNode(const MarkupRecord& r) {
  w5_NODE* node = scene_->AddNode(group_, r.name);
  node->attached = r.attached;
  node->local[12] = r.position[0];
  node->local[13] = r.position[1];
  node->local[14] = r.position[2];
  node->SetAttribute(w5_ATTRIBUTE::kText, std::wstring(kMarkupTag) + L"\n" + r.text);
  return node;
}

void Collaboration::AttachTo(Scene* scene) {
  // Nodes cannot be taken out of a scene: the old ones are detached and
  // forgotten, and die with their scene.
  for (w5_NODE* n : nodes_)
    if (n) n->attached = false;
  nodes_.assign(records_.size(), nullptr);
  scene_ = scene;
  group_ = nullptr;
  if (!scene) return;
  group_ = scene->FindNode(L"Markups");
  if (!group_ || group_->parent != scene->root()) group_ = scene->AddNode(scene->root(), L"Markups");
  for (size_t i = 0; i < records_.size(); ++i) nodes_[i] = MakeNode(records_[i]);
}

int64_t Collaboration::AddMarkup(const std::wstring& name, const std::wstring& text, const Vec3& at) {
  if (!control_->GetSceneProperties()->GetAllowSceneModifications()) {
    ReportError(Message(kMsgModificationsRefused));
    return -1;
  }
  if (records_.size() >= kMaxMarkups) {
    ReportError(MessageWith(kMsgCannotLoadMarkups, L"the session holds " + std::to_wstring(kMaxMarkups) +
                                                       L" markups, the most it may hold"));
    return -1;
  }
  uint64_t next = FreeId(records_);
  MarkupRecord r;
  r.id = next;
  r.name = name;
  r.text = text;
  r.position = at;
  index_[r.id] = records_.size();
  records_.push_back(r);
  nodes_.push_back(scene_ ? MakeNode(r) : nullptr);
  modified_ = true;
  return int64_t(next);
}

bool Collaboration::RemoveMarkup(int64_t id) {
  if (!control_->GetSceneProperties()->GetAllowSceneModifications()) {
    ReportError(Message(kMsgModificationsRefused));
    return false;
  }
  for (size_t i = 0; i < records_.size(); ++i) {
    if (int64_t(records_[i].id) != id) continue;
    if (i < nodes_.size() && nodes_[i]) {
      SceneDocument* doc = control_->GetScene();
      if (doc && doc->selected() == nodes_[i]) doc->Select(nullptr);
      nodes_[i]->attached = false;
    }
    records_.erase(records_.begin() + i);
    if (i < nodes_.size()) nodes_.erase(nodes_.begin() + i);
    Reindex();
    modified_ = true;
    control_->Repaint(0);
    return true;
  }
  return false;
}

}  // namespace Lumiscope

// The viewer core in a real window under Xvfb: files opened through
// Lumiscope::Control, the rendered pixels read back and checked, the mouse
// posted as window messages.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/text_case.h"
#include "plugins/api/language.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/viewer_host.h"
#include "viewer/viscard/lumiscope.h"
#include "viewer/viscard/messages.h"

namespace {

using Lumiscope::Control;

// --- small scene files made here ---

void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
template <typename T>
void PutArray(std::string& s, const std::vector<T>& v) { s.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T)); }

// A .glb of one node "Box" holding an axis-aligned cube of the given size
// and colour centred at the origin.
std::string BoxGlb(float size, const float rgb[3]) {
  std::vector<float> pos, nrm;
  std::vector<uint16_t> idx;
  const int axes[6][3] = {{0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {1, 2, 0}, {2, 0, 1}, {2, 0, 1}};
  for (int f = 0; f < 6; ++f) {
    float sign = f % 2 ? -1.f : 1.f;
    int n = axes[f][2], u = axes[f][0], v = axes[f][1];
    uint16_t base = uint16_t(pos.size() / 3);
    for (int c = 0; c < 4; ++c) {
      float p[3], q[3] = {0, 0, 0};
      p[n] = sign * size / 2;
      p[u] = (c == 1 || c == 2 ? 1 : -1) * size / 2;
      p[v] = (c >= 2 ? 1 : -1) * size / 2 * sign;
      q[n] = sign;
      pos.insert(pos.end(), p, p + 3);
      nrm.insert(nrm.end(), q, q + 3);
    }
    for (uint16_t i : {0, 1, 2, 0, 2, 3}) idx.push_back(uint16_t(base + i));
  }
  std::string bin;
  PutArray(bin, pos);
  PutArray(bin, nrm);
  PutArray(bin, idx);
  while (bin.size() % 4) bin += '\0';
  size_t pl = pos.size() * 4, nl = nrm.size() * 4, il = idx.size() * 2;
  float h = size / 2;
  char json[2048];
  snprintf(json, sizeof json,
           "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
           "\"nodes\":[{\"name\":\"Box\",\"mesh\":0}],"
           "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1},\"indices\":2,\"material\":0}]}],"
           "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorFactor\":[%g,%g,%g,1],\"metallicFactor\":0}}],"
           "\"buffers\":[{\"byteLength\":%zu}],"
           "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":%zu},{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu},"
           "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu}],"
           "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":%zu,\"type\":\"VEC3\",\"min\":[%g,%g,%g],\"max\":[%g,%g,%g]},"
           "{\"bufferView\":1,\"componentType\":5126,\"count\":%zu,\"type\":\"VEC3\"},"
           "{\"bufferView\":2,\"componentType\":5123,\"count\":%zu,\"type\":\"SCALAR\"}]}",
           rgb[0], rgb[1], rgb[2], bin.size(), pl, pl, nl, pl + nl, il, pos.size() / 3, -h, -h, -h, h, h, h, nrm.size() / 3,
           idx.size());
  std::string j = json;
  while (j.size() % 4) j += ' ';
  std::string glb = "glTF";
  Put32(glb, 2);
  Put32(glb, uint32_t(12 + 8 + j.size() + 8 + bin.size()));
  Put32(glb, uint32_t(j.size()));
  glb += "JSON";
  glb += j;
  Put32(glb, uint32_t(bin.size()));
  glb += std::string("BIN\0", 4);
  glb += bin;
  return glb;
}

// A 24-bit BMP of w x h in one colour, with a different top-left quarter.
std::string Bmp(int w, int h) {
  int stride = (w * 3 + 3) / 4 * 4;
  std::string s = "BM";
  Put32(s, uint32_t(54 + stride * h));
  Put32(s, 0);
  Put32(s, 54);
  Put32(s, 40);
  Put32(s, uint32_t(w));
  Put32(s, uint32_t(h));
  s += std::string("\x01\x00\x18\x00", 4);
  for (int i = 0; i < 6; ++i) Put32(s, 0);
  for (int y = h - 1; y >= 0; --y) {  // bottom-up rows
    std::string row;
    for (int x = 0; x < w; ++x) row += (x < w / 2 && y < h / 2) ? std::string("\x00\x00\xff", 3) : std::string("\x00\xc0\x00", 3);
    row.resize(stride, '\0');
    s += row;
  }
  return s;
}

// --- what the viewer emits ---

class Recorder : public toolkit::Object {
 public:
  Recorder() {
    AddSlot("onOpened(bool)", &Recorder::onOpened);
    AddSlot("onProgress(ulong, ulong, const QString&)", &Recorder::onProgress);
    AddSlot("onSelection(w5_NODE *, bool)", &Recorder::onSelection);
    AddSlot("onError(const QString &, bool &)", &Recorder::onError);
    AddSlot("onSession(bool)", &Recorder::onSession);
  }
  void onOpened(bool ok) { opened.push_back(ok); }
  void onProgress(unsigned long done, unsigned long total, const std::wstring& text) {
    progress.push_back({done, total});
    progressText = text;
  }
  void onSelection(w5_NODE* node, bool selected) { selections.push_back({node, selected}); }
  void onError(const std::wstring& message, bool& handled) {
    errors.push_back(message);
    handled = true;
  }
  void onSession(bool ok) { sessions.push_back(ok); }

  std::vector<bool> opened, sessions;
  std::vector<std::pair<unsigned long, unsigned long>> progress;
  std::wstring progressText;
  std::vector<std::pair<w5_NODE*, bool>> selections;
  std::vector<std::wstring> errors;
};

bool PumpUntil(const std::function<bool()>& done, int milliseconds = 20000) {
  return PumpMessagesUntil(done, static_cast<DWORD>(milliseconds));
}

struct Frame {
  std::vector<uint8_t> rgb;
  int width = 0, height = 0;
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
  bool IsBackground(int x, int y) const {
    const uint8_t* p = at(x, y);
    for (int c = 0; c < 3; ++c)
      if (std::abs(p[c] - int(Lumiscope::GlRenderer::kBackground[c] * 255 + 0.5f)) > 2) return false;
    return true;
  }
  bool IsRed(int x, int y) const {
    const uint8_t* p = at(x, y);
    return p[0] > 60 && p[0] > 2 * p[1] && p[0] > 2 * p[2];
  }
  int CountNonBackground() const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += !IsBackground(x, y);
    return n;
  }
};

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenHost(320, 240); }
  void TearDown() override {
    control_.reset();
    if (host_) DestroyWindow(host_);
  }

  void OpenHost(int width, int height) {
    host_ = CreateViewerHost(L"viewer test", width, height);
    ASSERT_TRUE(host_);
    control_ = std::make_unique<Control>();
    ASSERT_TRUE(control_->Open(host_));
    ASSERT_TRUE(Control::Connect(control_.get(), "fileOpened(bool)", &recorder_, "onOpened(bool)"));
    ASSERT_TRUE(Control::Connect(control_.get(), "progressChanged(ulong, ulong, const QString&)", &recorder_,
                                 "onProgress(ulong,ulong,const QString&)"));
    ASSERT_TRUE(Control::Connect(control_->GetSelectionSource(), "selectionChanged(w5_NODE *, bool)", &recorder_,
                                 "onSelection(w5_NODE*,bool)"));
    ASSERT_TRUE(Control::Connect(control_->GetCollaboration(), "errorOccured(const QString &, bool &)", &recorder_,
                                 "onError(const QString&,bool&)"));
    ASSERT_TRUE(Control::Connect(control_->GetCollaboration(), "sessionUpdated(bool)", &recorder_, "onSession(bool)"));
  }

  // Opens the file and waits for "fileOpened"; its flag.
  bool OpenFile(const std::wstring& path) {
    size_t before = recorder_.opened.size();
    EXPECT_TRUE(control_->OpenLocation(path, L"", L"", L"", 0, 0));
    EXPECT_TRUE(PumpUntil([&] { return recorder_.opened.size() > before; }, 60000)) << "no fileOpened for " << path.c_str();
    bool opened = recorder_.opened.size() > before && recorder_.opened.back();
    if (!opened && !recorder_.errors.empty()) lastError_ = recorder_.errors.back();
    return opened;
  }

  Frame Read() {
    Frame f;
    EXPECT_TRUE(control_->GetMainWindow()->GetSceneWindow()->ReadPixels(&f.rgb, &f.width, &f.height));
    return f;
  }

  HWND SceneHwnd() { return control_->GetMainWindow()->GetSceneWindow()->GetNativeWindow(); }

  void Click(int x, int y) {
    LPARAM at = MAKELPARAM(x, y);
    PostMessageW(SceneHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(SceneHwnd(), WM_LBUTTONUP, 0, at);
    PumpUntil([] { return false; }, 200);
  }

  ScratchFolder scratch_;
  std::wstring lastError_;
  HWND host_ = nullptr;
  Recorder recorder_;
  std::unique_ptr<Control> control_;
};

const float kRed[3] = {1, 0, 0};

TEST_F(ViewerTest, BoxCoversTheMiddleInItsColourAndNothingElse) {
  ASSERT_TRUE(OpenFile(scratch_.Write(L"box.glb", BoxGlb(1, kRed)))) << testing::PrintToString(lastError_);
  ASSERT_FALSE(recorder_.progress.empty());
  EXPECT_EQ(recorder_.progress.back().first, recorder_.progress.back().second);
  Frame f = Read();
  ASSERT_EQ(f.width, 320);
  ASSERT_EQ(f.height, 240);
  // The middle fifth is model, in red shades; the corners are background.
  for (int y = f.height * 2 / 5; y < f.height * 3 / 5; y += 4)
    for (int x = f.width * 2 / 5; x < f.width * 3 / 5; x += 4) ASSERT_TRUE(f.IsRed(x, y)) << x << "," << y;
  for (auto [x, y] : {std::pair{2, 2}, {317, 2}, {2, 237}, {317, 237}}) EXPECT_TRUE(f.IsBackground(x, y)) << x << "," << y;
  // Fit to view: the model is neither a speck nor cut off.
  int covered = f.CountNonBackground();
  EXPECT_GT(covered, f.width * f.height / 10);
  EXPECT_LT(covered, f.width * f.height * 9 / 10);
}

TEST_F(ViewerTest, EmptySceneShowsOnlyBackground) {
  control_->ShowScene(std::make_unique<Scene>());
  Frame f = Read();
  EXPECT_EQ(f.CountNonBackground(), 0);
  // A file without meshes is not opened to an empty view: the user is told.
  const char gltf[] = R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"name":"empty"}]})";
  EXPECT_FALSE(OpenFile(scratch_.Write(L"empty.gltf", gltf)));
  EXPECT_NE(lastError_.find(L"nothing to draw"), std::wstring::npos) << testing::PrintToString(lastError_);
}

// A scene made in code has no loader to check it: a primitive with an index
// past its positions is left out of drawing and picking, the rest shows.
TEST_F(ViewerTest, PrimitiveWithIndicesOutOfRangeIsLeftOut) {
  auto scene = std::make_unique<Scene>();
  Mesh mesh;
  Primitive sound, broken;
  sound.positions = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
  sound.indices = {0, 1, 2};
  broken.positions = {{-1, -1, 0.5f}, {1, -1, 0.5f}, {0, 1, 0.5f}};
  broken.indices = {0, 1, 1000000};
  mesh.primitives = {broken, sound};
  scene->meshes.push_back(mesh);
  scene->AddNode(scene->root(), L"triangle")->mesh = 0;
  control_->ShowScene(std::move(scene));
  Frame f = Read();
  EXPECT_GT(f.CountNonBackground(), 0);
  Click(160, 120);
  ASSERT_EQ(recorder_.selections.size(), 1u);
  EXPECT_EQ(recorder_.selections[0].first->name, L"triangle");
}

TEST_F(ViewerTest, HostResizeResizesTheView) {
  ASSERT_TRUE(OpenFile(scratch_.Write(L"box.glb", BoxGlb(1, kRed))));
  RECT r{0, 0, 200, 150};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  SetWindowPos(host_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOMOVE);
  PumpUntil([] { return false; }, 100);
  Frame f = Read();
  EXPECT_EQ(f.width, 200);
  EXPECT_EQ(f.height, 150);
  EXPECT_TRUE(f.IsRed(100, 75));
}

// The host's focus goes on to the view; Tab there gives it back to the host,
// which keeps it (no loop back in), and the keys move the camera.
TEST_F(ViewerTest, FocusEntersTheViewFromTheHostAndTabLeavesToTheHost) {
  ASSERT_TRUE(OpenFile(scratch_.Write(L"box.glb", BoxGlb(1, kRed))));
  HWND other = CreateWindowExW(0, L"BUTTON", L"before", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10,
                               GetParent(host_) ? GetParent(host_) : host_, nullptr, nullptr, nullptr);
  ASSERT_TRUE(other);
  SetFocus(other);
  SetFocus(host_);
  EXPECT_EQ(GetFocus(), SceneHwnd());
  EXPECT_EQ(SendMessageW(SceneHwnd(), WM_GETDLGCODE, 0, 0) & DLGC_WANTTAB, DLGC_WANTTAB);

  Lumiscope::Camera& camera = control_->GetMainWindow()->GetSceneWindow()->camera();
  const Matrix4 before = camera.CameraMatrix();
  SendMessageW(SceneHwnd(), WM_KEYDOWN, VK_LEFT, 0);
  const Matrix4 after = camera.CameraMatrix();
  EXPECT_NE(before, after);

  SendMessageW(SceneHwnd(), WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(GetFocus(), host_);
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(GetFocus(), host_);
  DestroyWindow(other);
}

TEST_F(ViewerTest, ViewStateReadsAndWritesTheCamera) {
  ASSERT_TRUE(OpenFile(scratch_.Write(L"box.glb", BoxGlb(1, kRed))));
  Lumiscope::ViewNode* node = control_->GetScene()->GetCurrentViewNode();
  Lumiscope::CameraObject* camera = node->GetCamera();
  // Looking from +Z at the box, then turned away from it.
  const double atBox[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 4, 1};
  ASSERT_TRUE(node->SetMatrix(atBox));
  ASSERT_TRUE(camera->SetProperty(502, 30.0f));
  camera->SetViewFlag(false);
  double back[16];
  node->GetMatrix(back);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(back[i], atBox[i], 1e-9) << i;
  float fov = 0, v[3];
  ASSERT_TRUE(camera->GetProperty(502, &fov));
  EXPECT_FLOAT_EQ(fov, 30.0f);
  ASSERT_TRUE(camera->GetVector(Lumiscope::CameraObject::kVectorPosition, v));
  EXPECT_FLOAT_EQ(v[2], 4.0f);
  ASSERT_TRUE(camera->GetVector(Lumiscope::CameraObject::kVectorDirection, v));
  EXPECT_FLOAT_EQ(v[2], -1.0f);
  Frame facing = Read();
  EXPECT_TRUE(facing.IsRed(160, 120));
  // The box seen square-on from 4 units at 30 degrees: its front face only.
  EXPECT_TRUE(facing.IsBackground(160, 10));

  const float away[3] = {0, 0, 1};
  ASSERT_TRUE(camera->SetVector(Lumiscope::CameraObject::kVectorDirection, away));
  EXPECT_EQ(Read().CountNonBackground(), 0);

  // Orthographic with a visible height of 4: the unit box spans a quarter.
  const float toward[3] = {0, 0, -1};
  ASSERT_TRUE(camera->SetVector(Lumiscope::CameraObject::kVectorDirection, toward));
  ASSERT_TRUE(camera->SetParameter(Lumiscope::CameraObject::kParamOrthoHeight, 4.0f));
  camera->SetViewFlag(true);
  EXPECT_TRUE(camera->GetViewFlag());
  Frame ortho = Read();
  EXPECT_TRUE(ortho.IsRed(160, 120));
  EXPECT_TRUE(ortho.IsRed(160, 120 + 25));
  EXPECT_TRUE(ortho.IsBackground(160, 120 + 35));
}

// Degenerate vectors are refused and leave the camera as it was: an up along
// the direction (either sense), a zero direction.
TEST_F(ViewerTest, DegenerateCameraVectorsLeaveTheCameraAsItWas) {
  ASSERT_TRUE(OpenFile(scratch_.Write(L"box.glb", BoxGlb(1, kRed))));
  Lumiscope::ViewNode* node = control_->GetScene()->GetCurrentViewNode();
  Lumiscope::CameraObject* camera = node->GetCamera();
  const float direction[3] = {-1, -1, -1};
  ASSERT_TRUE(camera->SetVector(Lumiscope::CameraObject::kVectorDirection, direction));
  double before[16];
  node->GetMatrix(before);
  const float refused[][3] = {{-1, -1, -1}, {2, 2, 2}, {0, 0, 0}};
  for (const auto& up : refused) {
    EXPECT_FALSE(camera->SetVector(Lumiscope::CameraObject::kVectorUp, up)) << up[0];
    EXPECT_FALSE(camera->SetVector(Lumiscope::CameraObject::kVectorDirection, refused[2]));
    double after[16];
    node->GetMatrix(after);
    for (int i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(after[i], before[i]) << i;
  }
}

TEST_F(ViewerTest, ClickSelectsTheNodeUnderTheCursorAndEmptySpaceClears) {
  ASSERT_TRUE(OpenFile(scratch_.Write(L"box.glb", BoxGlb(1, kRed))));
  Click(160, 120);
  ASSERT_EQ(recorder_.selections.size(), 1u);
  ASSERT_TRUE(recorder_.selections[0].first);
  EXPECT_EQ(recorder_.selections[0].first->name, L"Box");
  EXPECT_TRUE(recorder_.selections[0].second);
  // A selected node is drawn highlighted.
  EXPECT_FALSE(Read().IsRed(160, 120));
  Click(3, 3);
  ASSERT_EQ(recorder_.selections.size(), 2u);
  EXPECT_EQ(recorder_.selections[1].first->name, L"Box");
  EXPECT_FALSE(recorder_.selections[1].second);
  // A drag is no click: it orbits and selects nothing.
  PostMessageW(SceneHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(160, 120));
  PostMessageW(SceneHwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 120));
  PostMessageW(SceneHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(200, 120));
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(recorder_.selections.size(), 2u);
}

TEST_F(ViewerTest, HiddenObjectIsNeitherDrawnNorPicked) {
  ASSERT_TRUE(OpenFile(scratch_.Write(L"box.glb", BoxGlb(1, kRed))));
  Lumiscope::SceneDocument* doc = control_->GetScene();
  w5_NODE* box = doc->FindObject(L"Box");
  ASSERT_TRUE(box);
  EXPECT_FALSE(doc->FindObject(L"nothing"));
  ASSERT_TRUE(doc->ObjectOperation(box, W5_NODE_HIDDEN, true));
  EXPECT_EQ(Read().CountNonBackground(), 0);
  Click(160, 120);
  EXPECT_TRUE(recorder_.selections.empty());
}

TEST_F(ViewerTest, MeasurementGivesTheDistanceOfTwoPicksInSceneUnits) {
  ASSERT_TRUE(OpenFile(scratch_.Write(L"box.glb", BoxGlb(2, kRed))));
  Lumiscope::ViewNode* node = control_->GetScene()->GetCurrentViewNode();
  const double front[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 6, 1};
  ASSERT_TRUE(node->SetMatrix(front));
  node->GetCamera()->SetViewFlag(true);
  ASSERT_TRUE(node->GetCamera()->SetParameter(Lumiscope::CameraObject::kParamOrthoHeight, 4.0f));
  control_->GetTransparentMainWindow()->GetMeasurementWidgetGroup()->SetVisible(true);
  // 60 pixels apart at 60 pixels per unit (240 pixels show 4 units).
  Click(130, 120);
  Click(190, 120);
  Lumiscope::SceneDocument* doc = control_->GetScene();
  EXPECT_NEAR(doc->GetValue() * doc->GetUnitFactor(0), 1.0, 0.03);
  doc->SetValue(0.5f, 1);
  EXPECT_NEAR(doc->GetValue(), 0.5, 1e-5);
}

TEST_F(ViewerTest, MarkupsAddedSavedAndLoadedBack) {
  ASSERT_TRUE(OpenFile(scratch_.Write(L"box.glb", BoxGlb(1, kRed))));
  Click(160, 120);  // the point the markup goes to
  Lumiscope::Plugin* plugin = control_->GetPlugin(Lumiscope::kTeamworkPluginId);
  ASSERT_TRUE(plugin);
  Lumiscope::Extension* extension = plugin->GetExtension(0x10002, L"TeamworkInvoke", 0, 1);
  ASSERT_TRUE(extension);
  w5_PARAM* params = w5_PARAM::Create();
  ASSERT_TRUE(params->Set(1, 13, L"Check this bolt"));
  w5_var result;
  EXPECT_NE(extension->Invoke(1, params, &result), 0);
  params->Release();
  Lumiscope::Collaboration* collaboration = control_->GetCollaboration();
  EXPECT_TRUE(collaboration->IsModified());
  int64_t id = result.AsInt64();
  w5_NODE* markup = collaboration->GetMarkup(id);
  ASSERT_TRUE(markup);
  EXPECT_EQ(collaboration->GetId(markup), id);
  EXPECT_EQ(markup->Attribute(7)->text.rfind(L"TEAMWORK_MARKUP", 0), 0u);

  std::wstring file = scratch_.Path(L"markups.json");
  ASSERT_TRUE(collaboration->Save("", file, 0));
  EXPECT_FALSE(collaboration->IsModified());
  ASSERT_TRUE(extension->Invoke(2, [&] {
    static w5_PARAM* p = w5_PARAM::Create();
    p->Set(1, w5_var::Int64(id));
    return p;
  }(), nullptr));
  EXPECT_FALSE(collaboration->GetMarkup(id));
  ASSERT_TRUE(collaboration->Load("", file, 0));
  w5_NODE* back = collaboration->GetMarkup(id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, L"Check this bolt");
  EXPECT_NEAR(back->local[14], 0.5, 0.01);  // on the box's front face
  EXPECT_EQ(recorder_.sessions, (std::vector<bool>{true, true}));

  // Selecting the markup emits the selection with the markup node.
  ASSERT_TRUE(control_->GetScene()->SelectMarkup(back, true));
  EXPECT_EQ(recorder_.selections.back().first, back);

  // Shown markups are drawn as marks over the scene.
  Frame before = Read();
  control_->GetTransparentMainWindow()->GetTeamworkWidgetGroup()->setVisible(true);
  EXPECT_NE(Read().rgb, before.rgb);

  // Without permission nothing can be added or loaded, and an error says so.
  control_->GetSceneProperties()->SetAllowSceneModifications(false);
  EXPECT_LT(collaboration->AddMarkup(L"x", L"y", {0, 0, 0}), 0);
  EXPECT_FALSE(collaboration->Load("[]", L"", 0));
  EXPECT_GE(recorder_.errors.size(), 2u);
  EXPECT_TRUE(collaboration->GetMarkup(id));
}

// The markups text of `count` markups with ids from `first` on.
std::string ManyMarkups(size_t count, uint64_t first) {
  std::string json = R"({"version":1,"markups":[)";
  for (size_t i = 0; i < count; ++i)
    json += (i ? "," : "") + std::string(R"({"id":")") + std::to_string(first + i) +
            R"(","name":"m","text":"","position":[0,0,0],"attached":true})";
  return json + "]}";
}

// A session holds at most so many markups however they come: one text, texts
// added to what is there (whose clashing ids get new ones), or one by one.
TEST_F(ViewerTest, MarkupsPerSessionAreCapped) {
  ASSERT_TRUE(OpenFile(scratch_.Write(L"box.glb", BoxGlb(1, kRed))));
  control_->GetTransparentMainWindow()->GetTeamworkWidgetGroup()->setVisible(true);
  Lumiscope::Collaboration* collaboration = control_->GetCollaboration();
  const size_t most = Lumiscope::Collaboration::kMaxMarkups;
  EXPECT_FALSE(collaboration->Load(ManyMarkups(most + 1, 1), L"", 0));
  ASSERT_FALSE(recorder_.errors.empty());
  EXPECT_NE(recorder_.errors.back().find(std::to_wstring(most)), std::wstring::npos);
  ASSERT_TRUE(collaboration->Load(ManyMarkups(most / 2, 1), L"", 0));
  // The same ids again: every one clashes and gets a new one.
  ASSERT_TRUE(collaboration->Load(ManyMarkups(most / 2, 1), L"", 1));
  ASSERT_EQ(collaboration->records().size(), most);
  EXPECT_TRUE(collaboration->GetMarkup(int64_t(most)));
  EXPECT_FALSE(collaboration->Load(ManyMarkups(1, 1), L"", 1));
  EXPECT_LT(collaboration->AddMarkup(L"one more", L"", {0, 0, 0}), 0);
  EXPECT_EQ(collaboration->records().size(), most);
  // Replacing them is still allowed.
  EXPECT_TRUE(collaboration->Load(ManyMarkups(most, 7), L"", 0));
  // Reading stops where the session would be full: the fault at the end of
  // a text of ten times as many, or right after the half that still fits,
  // is never reached.
  ASSERT_TRUE(collaboration->Load(ManyMarkups(most / 2, 1), L"", 0));
  for (size_t count : {most * 10, most / 2}) {
    std::string text = ManyMarkups(count, 1);
    text.insert(text.rfind(']'), ",broken");
    EXPECT_FALSE(collaboration->Load(text, L"", 1));
    EXPECT_NE(recorder_.errors.back().find(L"more than " + std::to_wstring(most)), std::wstring::npos)
        << testing::PrintToString(recorder_.errors.back());
  }
  EXPECT_EQ(collaboration->records().size(), most / 2);
}

// The viewers of a process share one memory budget. Another holder takes
// all but 20 MB of it: one viewer opens a picture that needs 15 MB while it
// is decoded and keeps 8 MB (its pixels and their copy for the screen);
// a second viewer is refused the same picture, and a scene when nothing is
// left, until the first closes; every share goes back when its viewer closes.
TEST_F(ViewerTest, ViewersOfAProcessShareOneMemoryBudget) {
  const std::wstring picture = scratch_.Write(L"picture.bmp", Bmp(1000, 1000));
  const std::wstring box = scratch_.Write(L"box.glb", BoxGlb(1, kRed));
  MemoryReservation others;
  ASSERT_TRUE(others.Grow(kProcessMemoryBytes - ProcessMemoryInUse() - (20u << 20)));
  Recorder secondRecorder;
  HWND secondHost = CreateViewerHost(L"second viewer", 160, 120);
  ASSERT_TRUE(secondHost);
  auto second = std::make_unique<Control>();
  ASSERT_TRUE(second->Open(secondHost));
  ASSERT_TRUE(Control::Connect(second.get(), "fileOpened(bool)", &secondRecorder, "onOpened(bool)"));
  ASSERT_TRUE(Control::Connect(second->GetCollaboration(), "errorOccured(const QString &, bool &)", &secondRecorder,
                               "onError(const QString&,bool&)"));
  auto openInSecond = [&](const std::wstring& path) {
    size_t before = secondRecorder.opened.size();
    EXPECT_TRUE(second->OpenLocation(path, L"", L"", L"", 0, 0));
    EXPECT_TRUE(PumpUntil([&] { return secondRecorder.opened.size() > before; }, 60000));
    return secondRecorder.opened.size() > before && secondRecorder.opened.back();
  };

  ASSERT_TRUE(OpenFile(picture)) << testing::PrintToString(lastError_);
  EXPECT_GE(ProcessMemoryInUse() - others.bytes(), 2 * 1000u * 1000 * 4);
  EXPECT_FALSE(openInSecond(picture));
  ASSERT_FALSE(secondRecorder.errors.empty());
  EXPECT_NE(secondRecorder.errors.back().find(L"512 MB"), std::wstring::npos)
      << testing::PrintToString(secondRecorder.errors.back());
  {
    MemoryReservation rest;
    ASSERT_TRUE(rest.Grow(kProcessMemoryBytes - ProcessMemoryInUse()));
    EXPECT_FALSE(openInSecond(box));
    EXPECT_NE(secondRecorder.errors.back().find(L"512 MB"), std::wstring::npos)
        << testing::PrintToString(secondRecorder.errors.back());
  }

  control_->Close();
  EXPECT_EQ(ProcessMemoryInUse(), others.bytes());
  EXPECT_TRUE(openInSecond(picture)) << testing::PrintToString(secondRecorder.errors.back());
  EXPECT_TRUE(second->GetMainWindow()->GetPictureWindow()->HasPicture());
  // A scene in its place: the picture's share goes, the scene's comes.
  ASSERT_TRUE(openInSecond(box));
  const uint64_t sceneShare = ProcessMemoryInUse() - others.bytes();
  EXPECT_GT(sceneShare, 0u);
  EXPECT_LT(sceneShare, 1u << 20);
  second.reset();
  DestroyWindow(secondHost);
  EXPECT_EQ(ProcessMemoryInUse(), others.bytes());
}

// Markups for a picture: the picture becomes a scene on a worker, which then
// opens with the markups loaded into it, and the converted file is gone. A
// conversion the budget cannot hold is refused with the reason, and the
// picture stays.
TEST_F(ViewerTest, APictureBecomesASceneOnAWorkerForItsMarkups) {
  ASSERT_TRUE(OpenFile(scratch_.Write(L"picture.bmp", Bmp(64, 32))));
  Lumiscope::T2DView* view = control_->GetMainWindow()->GetPictureWindow();
  const std::wstring converted = scratch_.Path(L"converted.glb");
  const size_t opened = recorder_.opened.size();
  {
    MemoryReservation rest;
    ASSERT_TRUE(rest.Grow(kProcessMemoryBytes - ProcessMemoryInUse()));
    size_t errors = recorder_.errors.size();
    ASSERT_TRUE(control_->OpenPictureAsScene(converted, L"picture.bmp"));
    // The call does not convert: its outcome arrives later, as the worker's.
    EXPECT_EQ(recorder_.errors.size(), errors);
    control_->SetDelayedLoad({converted, ManyMarkups(3, 1), L"", 0});
    ASSERT_TRUE(PumpUntil([&] { return recorder_.errors.size() > errors; }));
    EXPECT_NE(recorder_.errors.back().find(L"512 MB"), std::wstring::npos)
        << testing::PrintToString(recorder_.errors.back());
    EXPECT_TRUE(IsWindowVisible(view->GetNativeWindow()));
    EXPECT_EQ(recorder_.opened.size(), opened);
  }
  ASSERT_TRUE(control_->OpenPictureAsScene(converted, L"picture.bmp"));
  control_->SetDelayedLoad({converted, ManyMarkups(3, 1), L"", 0});
  ASSERT_TRUE(PumpUntil([&] { return !recorder_.sessions.empty(); }));
  EXPECT_EQ(recorder_.opened, (std::vector<bool>(opened + 1, true)));
  EXPECT_EQ(recorder_.sessions, std::vector<bool>{true});
  EXPECT_EQ(control_->GetCollaboration()->records().size(), 3u);
  EXPECT_FALSE(IsWindowVisible(view->GetNativeWindow()));
  EXPECT_EQ(GetFileAttributesW(converted.c_str()), INVALID_FILE_ATTRIBUTES);
  // Progress names the picture, never where it was converted.
  EXPECT_EQ(recorder_.progressText, L"picture.bmp");
}

TEST_F(ViewerTest, MalformedMarkupTextIsAnError) {
  Lumiscope::Collaboration* collaboration = control_->GetCollaboration();
  EXPECT_FALSE(collaboration->Load("{not json", L"", 0));
  EXPECT_FALSE(collaboration->Load("", scratch_.Path(L"missing.json"), 0));
  EXPECT_EQ(recorder_.errors.size(), 2u);
  EXPECT_EQ(recorder_.sessions, (std::vector<bool>{false, false}));
}

// Ids that clash on a load with flags 1 get ids no markup has, also where
// one above the largest would wrap around past 2^64: what is saved reads
// back with every id once.
TEST_F(ViewerTest, ClashingMarkupIdsNearTheTopGetFreeIds) {
  ASSERT_TRUE(OpenFile(scratch_.Write(L"box.glb", BoxGlb(1, kRed))));
  Lumiscope::Collaboration* collaboration = control_->GetCollaboration();
  const std::string text =
      R"({"version":1,"markups":[)"
      R"({"id":"18446744073709551614","name":"a","text":"","position":[0,0,0],"attached":true},)"
      R"({"id":"18446744073709551615","name":"b","text":"","position":[0,0,0],"attached":true},)"
      R"({"id":"1","name":"c","text":"","position":[0,0,0],"attached":true}]})";
  ASSERT_TRUE(collaboration->Load(text, L"", 0));
  ASSERT_TRUE(collaboration->Load(text, L"", 1));
  ASSERT_TRUE(collaboration->Load(text, L"", 1));
  std::set<uint64_t> ids;
  for (const MarkupRecord& r : collaboration->records()) ids.insert(r.id);
  EXPECT_EQ(ids.size(), 9u);
  EXPECT_EQ(ids.count(0), 0u);
  std::vector<MarkupRecord> back;
  std::wstring error;
  EXPECT_TRUE(ParseMarkups(collaboration->SaveText(), back, error)) << testing::PrintToString(error);
  EXPECT_EQ(back.size(), 9u);
}

// Each refusal of a markups load says what could not be loaded and why, the
// same for a file that is missing as for one too large (neither whether a
// file exists nor its size is told); nothing but a full local path is a file.
TEST_F(ViewerTest, MarkupsRefusalsSayWhatAndWhy) {
  Lumiscope::Collaboration* collaboration = control_->GetCollaboration();
  std::string big = R"({"version":1,"markups":[]})";
  big.resize(24u << 20, ' ');
  const std::string valid = R"({"version":1,"markups":[]})";
  // Beside the working folder, where a relative or scheme-eaten name lands.
  std::wstring cwdFile = scratch_.Write(L"near.json", valid);
  wchar_t previous[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(scratch_.path().c_str()));
  struct Case {
    const char* what;
    std::wstring path;
    std::vector<std::wstring> mentions;
  } cases[] = {
      {"nothing given", L"", {L"file"}},
      {"24 MB file", scratch_.Write(L"big.json", big), {L"cannot read", L"big.json", L"16 MB"}},
      {"missing file", scratch_.Path(L"gone.json"), {L"cannot read", L"gone.json", L"16 MB"}},
      {"relative name", L"near.json", {L"local file"}},
      {"URL text", L"http://evil.example/../near.json", {L"local file"}},
      {"URL with backslashes", L"https:..\\near.json", {L"local file"}},
      {"device path", L"\\\\?\\" + cwdFile, {L"local file"}},
      {"stream", cwdFile + L":hidden", {L"local file"}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(collaboration->Load("", c.path, 0)) << c.what;
    ASSERT_FALSE(recorder_.errors.empty()) << c.what;
    const std::wstring& error = recorder_.errors.back();
    for (const std::wstring& part : c.mentions)
      EXPECT_NE(error.find(part), std::wstring::npos) << c.what << ": " << testing::PrintToString(error);
    EXPECT_EQ(error.find(L"24 MB"), std::wstring::npos) << c.what << ": " << testing::PrintToString(error);
    EXPECT_NE(error.back(), L' ') << c.what << ": " << testing::PrintToString(error);
  }
  // Nor is anything written through such names.
  EXPECT_FALSE(collaboration->Save("", L"http://evil.example/../saved.json", 0));
  EXPECT_FALSE(collaboration->Save("", L"saved.json", 0));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(scratch_.Path(L"saved.json").c_str()));
  SetCurrentDirectoryW(previous);
}

TEST_F(ViewerTest, HostileFilesEndInFileOpenedFalseWithAnError) {
  std::string box = BoxGlb(1, kRed);
  struct Case { const wchar_t* name; std::string content; } cases[] = {
      {L"truncated.glb", box.substr(0, box.size() / 2)},
      {L"garbage.gltf", "{\"asset\":{\"version\":\"2.0\"},\"nodes\":[{\"mesh\":7}]"},
      {L"huge.gltf", R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":2147483648,"uri":"big.bin"}],)"
                     R"("bufferViews":[{"buffer":0,"byteLength":2147483648}],"accessors":[{"bufferView":0,"componentType":5126,)"
                     R"("count":178956970,"type":"VEC3"}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
                     R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})"},
      {L"cycle.gltf", R"({"asset":{"version":"2.0"},"nodes":[{"children":[1]},{"children":[0]}],"scenes":[{"nodes":[0]}]})"},
      {L"empty.obj", ""},
      {L"noise.png", std::string(300, '\x7f')},
  };
  for (const Case& c : cases) {
    size_t errors = recorder_.errors.size();
    EXPECT_FALSE(OpenFile(scratch_.Write(c.name, c.content))) << c.name;
    EXPECT_GT(recorder_.errors.size(), errors) << c.name;
  }
  EXPECT_FALSE(OpenFile(scratch_.Path(L"missing.glb")));
  // The viewer still works afterwards.
  EXPECT_TRUE(OpenFile(scratch_.Write(L"box.glb", box)));
}

TEST_F(ViewerTest, PictureOpensIn2DAndConvertsToASceneThatOpensAgain) {
  ASSERT_TRUE(OpenFile(scratch_.Write(L"picture.bmp", Bmp(64, 32))));
  Lumiscope::T2DView* picture = control_->GetMainWindow()->GetPictureWindow();
  ASSERT_TRUE(picture->HasPicture());
  EXPECT_TRUE(IsWindowVisible(picture->GetNativeWindow()));
  EXPECT_EQ(picture->picture().width, 64);
  // The view paints the picture fitted and centred, in its own colours.
  HWND view = picture->GetNativeWindow();
  RedrawWindow(view, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  RECT client;
  GetClientRect(view, &client);
  double scale = std::min(client.right / 64.0, client.bottom / 32.0);
  int pw = int(64 * scale), ph = int(32 * scale), ox = (client.right - pw) / 2, oy = (client.bottom - ph) / 2;
  HDC dc = GetDC(view);
  EXPECT_EQ(GetPixel(dc, ox + pw / 4, oy + ph / 4), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, ox + pw * 3 / 4, oy + ph * 3 / 4), RGB(0, 192, 0));
  ReleaseDC(view, dc);
  std::wstring converted = Lumiscope::Dirs::GetSessionTempDir() + L"\\convertedFromBitmap.vx";
  std::wstring error;
  ASSERT_TRUE(Lumiscope::ConvertPictureToScene(picture, converted, &error)) << error.c_str();
  ASSERT_TRUE(OpenFile(converted));
  EXPECT_FALSE(IsWindowVisible(picture->GetNativeWindow()));
  Frame f = Read();
  EXPECT_GT(f.CountNonBackground(), f.width * f.height / 10);
  // Both colours of the picture are on the quad: red (top left) and green.
  bool red = false, green = false;
  for (int y = 0; y < f.height; y += 2)
    for (int x = 0; x < f.width; x += 2) {
      const uint8_t* p = f.at(x, y);
      red = red || (p[0] > 100 && p[1] < 60);
      green = green || (p[1] > 100 && p[0] < 60);
    }
  EXPECT_TRUE(red);
  EXPECT_TRUE(green);
  // Kept for the glTF validator, which CTest runs after this program.
  EXPECT_TRUE(CopyFileW(converted.c_str(), TESSARY_VIEWER_PICTURE_SCENE, FALSE));
}

// Every glTF 2.0 and OBJ file of the assimp test models: each ends in
// "fileOpened", a refusal with an error, and each accepted one draws.
void FindModels(const std::wstring& folder, std::vector<std::wstring>* out) {
  std::vector<std::wstring> pending{folder};
  while (!pending.empty()) {
    std::wstring dir = pending.back();
    pending.pop_back();
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring name = found.cFileName, path = dir + L"\\" + name;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back(path);
        continue;
      }
      std::wstring lower = AsciiLower(name);
      for (const wchar_t* ext : {L".gltf", L".glb", L".obj"})
        if (lower.size() > wcslen(ext) && lower.compare(lower.size() - wcslen(ext), std::wstring::npos, ext) == 0)
          out->push_back(path);
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
}

// Whether the scene has a triangle of some area (points, lines and
// collinear faces draw nothing).
bool HasTriangles(const Scene& scene) {
  for (const w5_NODE* node : scene.Nodes())
    if (node->mesh >= 0 && node->attached)
      for (const Primitive& p : scene.meshes[node->mesh].primitives)
        for (size_t i = 0; i + 2 < p.indices.size(); i += 3) {
          const auto &a = p.positions[p.indices[i]], &b = p.positions[p.indices[i + 1]], &c = p.positions[p.indices[i + 2]];
          Lumiscope::Vec3 n = Lumiscope::Cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {c[0] - a[0], c[1] - a[1], c[2] - a[2]});
          if (Lumiscope::Dot(n, n) > 0) return true;
        }
  return false;
}

TEST_F(ViewerTest, EveryTestModelOpensOrIsRefusedAndTheOpenedOnesDraw) {
  std::vector<std::wstring> models;
  FindModels(L"Z:\\usr\\share\\assimp\\models\\glTF2", &models);
  FindModels(L"Z:\\usr\\share\\assimp\\models\\OBJ", &models);
  FindModels(L"Z:\\usr\\share\\assimp\\models\\invalid", &models);
  if (models.empty()) GTEST_SKIP() << "assimp-testmodels is not installed";
  // Small: the software renderer draws every one.
  DestroyWindow(host_);
  control_.reset();
  OpenHost(160, 120);
  int drawn = 0, refused = 0;
  for (const std::wstring& model : models) {
    size_t errors = recorder_.errors.size();
    if (OpenFile(model)) {
      // Points and lines are not shown: a scene of only those draws nothing.
      if (!HasTriangles(*control_->GetScene()->scene())) continue;
      ++drawn;
      EXPECT_GT(Read().CountNonBackground(), 0) << "nothing drawn of " << testing::PrintToString(model);
    } else {
      ++refused;
      ASSERT_GT(recorder_.errors.size(), errors) << testing::PrintToString(model);
      printf("refused: %ls\n", recorder_.errors.back().c_str());
    }
  }
  printf("test models: %d drawn, %d refused, %zu in all\n", drawn, refused, models.size());
  EXPECT_GT(drawn, 10);
}

// A file read in many pieces posts many progress events while the UI thread
// delivers earlier ones: every open still ends (no event left undelivered).
TEST_F(ViewerTest, RepeatedOpensOfALargeFileAllEnd) {
  const wchar_t engine[] = L"Z:\\usr\\share\\assimp\\models\\glTF2\\2CylinderEngine-glTF-Binary\\2CylinderEngine.glb";
  if (GetFileAttributesW(engine) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "assimp-testmodels is not installed";
  for (int i = 0; i < 12; ++i) {
    size_t before = recorder_.opened.size();
    ASSERT_TRUE(control_->OpenLocation(engine, L"", L"", L"", 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return recorder_.opened.size() > before; }, 30000)) << "open " << i << " never ended";
    EXPECT_TRUE(recorder_.opened.back());
  }
  EXPECT_GT(recorder_.progress.size(), 12u * 20);
}

// --- closing while a load is under way ---

// The ids of the process's threads.
std::set<DWORD> Threads() {
  std::set<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry = {sizeof entry};
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
  CloseHandle(snapshot);
  return ids;
}

// A name no earlier run has used, to keep the server's request counts apart.
std::wstring FreshTag() {
  static int n = 0;
  return std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++n);
}

class ViewerCloseTest : public ViewerTest {
 protected:
  void SetUp() override {
    server_ = FaultServerBase();
    if (server_.empty()) GTEST_SKIP() << "the fault server is not running";
    ViewerTest::SetUp();
  }
  // Waits until the server has had a request for the path.
  bool ServerSaw(const std::wstring& path) {
    return PumpUntil([&] { return FaultServerNumber(server_, L"scene-requests/" + path) > 0; });
  }
  std::wstring server_;
};

// Servers that keep the transfer in a blocking read for ever (never
// answering, or silent after the headers) or for seconds (a byte every three
// seconds): closing and destroying the control do not wait for them, and the
// open's threads all end by themselves once the system lets go.
TEST_F(ViewerCloseTest, CloseAndDestroyDuringAStallAreQuickAndWaitForNoWorker) {
  for (const wchar_t* kind : {L"stall/", L"stall-headers/1000000/", L"trickle/3/"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(kind)));
    if (!control_) {
      control_ = std::make_unique<Control>();
      ASSERT_TRUE(Control::Connect(control_.get(), "fileOpened(bool)", &recorder_, "onOpened(bool)"));
    }
    control_->Close();
    std::set<DWORD> before = Threads();
    ASSERT_TRUE(control_->Open(host_));
    std::wstring path = kind + FreshTag();
    ASSERT_TRUE(control_->OpenLocation(server_ + path, L"", L"", L".obj", 0, 0));
    ASSERT_TRUE(ServerSaw(path));
    std::set<DWORD> started;
    for (DWORD id : Threads())
      if (!before.count(id)) started.insert(id);
    EXPECT_FALSE(started.empty());
    auto start = std::chrono::steady_clock::now();
    control_->Close();
    control_.reset();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(recorder_.opened.empty());
    if (std::wstring(kind) == L"trickle/3/") {
      // The system's network code may keep threads of its own; ours end.
      EXPECT_TRUE(PumpUntil([&] {
        std::set<DWORD> now = Threads();
        size_t ended = 0;
        for (DWORD id : started) ended += !now.count(id);
        return ended >= 2;
      }, 30000)) << "the open's worker or its transfer still runs";
    }
  }
}

// Closing once the file has arrived stops its parse: the material file that
// the file names at its end is never asked for, and nothing is opened.
TEST_F(ViewerCloseTest, CloseDuringALongParseStopsIt) {
  std::wstring folder = L"scene/" + FreshTag() + L"/";
  ASSERT_TRUE(control_->OpenLocation(server_ + folder + L"big.obj?2000000", L"", L"", L"", 0, 0));
  // The last progress event says all bytes are in: the parse begins.
  ASSERT_TRUE(PumpUntil([&] {
    return !recorder_.progress.empty() && recorder_.progress.back().second > 0 &&
           recorder_.progress.back().first == recorder_.progress.back().second;
  }, 120000));
  control_->Close();
  control_.reset();
  EXPECT_EQ(FaultServerNumber(server_, L"scene-requests/" + folder + L"marker.mtl"), 0);
  EXPECT_TRUE(recorder_.opened.empty());
}

// A new open while another waits on a slow or silent server breaks that one
// off: only the new file opens, at once, without waiting for the old transfer.
TEST_F(ViewerCloseTest, AnOpenSupersedesOneWaitingOnASlowServer) {
  for (const wchar_t* kind : {L"stall/", L"stall-headers/1000000/", L"trickle/3/"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(kind)));
    std::wstring path = kind + FreshTag();
    size_t before = recorder_.opened.size();
    ASSERT_TRUE(control_->OpenLocation(server_ + path, L"", L"", L".obj", 0, 0));
    ASSERT_TRUE(ServerSaw(path));
    ASSERT_TRUE(OpenFile(scratch_.Write(L"box.glb", BoxGlb(1, kRed)))) << testing::PrintToString(lastError_);
    EXPECT_EQ(recorder_.opened.size(), before + 1);
    Frame f = Read();
    EXPECT_TRUE(f.IsRed(f.width / 2, f.height / 2));
  }
}

// A picked pixel's ray passes through the point projected to that pixel,
// in both projections and at any aspect: picking and drawing agree.
TEST(ViewerCamera, RayThroughAProjectedPointMeetsIt) {
  Lumiscope::Camera camera;
  Bounds bounds;
  bounds.min = {-2, -1, -3};
  bounds.max = {4, 2, 1};
  bounds.empty = false;
  for (bool ortho : {false, true})
    for (auto [w, h] : {std::pair{320, 240}, {100, 300}}) {
      camera.Fit(bounds, double(w) / h);
      camera.orthographic = ortho;
      camera.Orbit(0.4, -0.2);
      for (Lumiscope::Vec3 p : {Lumiscope::Vec3{0, 0, 0}, {3.5, 1.5, -2}, {-2, -1, 1}}) {
        double x, y;
        ASSERT_TRUE(camera.Project(p, w, h, &x, &y));
        Lumiscope::Vec3 o, d;
        camera.Ray(x - 0.5, y - 0.5, w, h, &o, &d);
        Lumiscope::Vec3 to{p[0] - o[0], p[1] - o[1], p[2] - o[2]};
        Lumiscope::Vec3 off = Lumiscope::Cross(to, d);
        EXPECT_LT(std::sqrt(Lumiscope::Dot(off, off)), 1e-6) << ortho << " " << w;
      }
    }
}

TEST(ViewerCamera, BrokenMatricesAndMovesLeaveTheCameraUsable) {
  Lumiscope::Camera camera;
  Matrix4 before = camera.CameraMatrix();
  Matrix4 nan = IdentityMatrix(), flat = IdentityMatrix();
  nan[12] = std::nan("");
  flat[4] = flat[5] = flat[6] = 0;  // no up axis
  EXPECT_FALSE(camera.SetCameraMatrix(nan));
  EXPECT_FALSE(camera.SetCameraMatrix(flat));
  EXPECT_EQ(camera.CameraMatrix(), before);
  // Zooming in for ever never passes the target; a bad factor is ignored.
  for (int i = 0; i < 2000; ++i) camera.Zoom(0.5);
  camera.Zoom(std::nan(""));
  camera.Zoom(-1);
  EXPECT_GT(camera.distance, 0);
  EXPECT_TRUE(std::isfinite(camera.position[2]));
}

TEST(ViewerParameters, ValuesKeepTheirTypes) {
  w5_PARAM* params = w5_PARAM::Create();
  int32_t i32 = -7;
  int64_t i64 = int64_t(1) << 40;
  double d = 2.5;
  int flag = 1;
  EXPECT_TRUE(params->Set(1, W5_WIDE_TEXT, L"note"));
  EXPECT_TRUE(params->Set(2, W5_INT32, &i32));
  EXPECT_TRUE(params->Set(3, W5_INT64, &i64));
  EXPECT_TRUE(params->Set(4, W5_DOUBLE, &d));
  EXPECT_TRUE(params->Set(5, W5_BOOL, &flag));
  EXPECT_FALSE(params->Set(6, 99, &flag));
  EXPECT_FALSE(params->Set(0, W5_INT32, &i32));
  EXPECT_FALSE(params->Set(7, W5_WIDE_TEXT, nullptr));
  EXPECT_EQ(params->Get(1)->type(), 13);
  EXPECT_EQ(params->Get(1)->AsText(), L"note");
  EXPECT_EQ(params->Get(2)->AsInt64(), -7);
  EXPECT_EQ(params->Get(3)->AsInt64(), i64);
  EXPECT_EQ(params->Get(4)->AsDouble(), 2.5);
  EXPECT_TRUE(params->Get(5)->AsBool());
  EXPECT_FALSE(params->Get(6));
  EXPECT_EQ(params->Count(), 5u);
  params->Release();
  w5_STRING text(L"abc");
  EXPECT_EQ(text.Length(), 3);
  EXPECT_STREQ(text.GetBuffer(), L"abc");
}

TEST(ViewerMessages, TheEnglishResourceParsesAndNamesTheViewer) {
  HRSRC found = FindResourceW(nullptr, L"ENG", L"LNG");
  ASSERT_TRUE(found);
  LanguageParse parse;
  ASSERT_TRUE(ParseLanguageResource(LockResource(LoadResource(nullptr, found)), SizeofResource(nullptr, found), parse))
      << parse.error << " line " << parse.errorLine;
  for (int id : {1, 100, 101, 102, 103, 104, 105, 106, 107}) EXPECT_TRUE(parse.entries.count(id)) << id;
  std::wstring text = Lumiscope::Message(Lumiscope::kMsgCannotOpen);
  EXPECT_NE(text.find(L"Lumiscope"), std::wstring::npos);
  EXPECT_EQ(text.find(L"$APP_NAME$"), std::wstring::npos);
}

}  // namespace

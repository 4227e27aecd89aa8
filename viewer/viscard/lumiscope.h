#pragma once
// The viewer core's interface to the browser plug-in: one Control per
// plug-in instance opens a viewer in a native window and gives its parts.
// Everything here lives on the thread that created the Control (the UI
// thread); loading runs on worker threads whose results come back through
// the toolkit's posted events, woken by a posted window message.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "viewer/fundra/scene.h"
#include "viewer/fundra/w5_types.h"
#include "viewer/scene_io/markups.h"
#include "viewer/scene_io/process_memory.h"
#include "viewer/toolkit/native_child_window.h"
#include "viewer/toolkit/object.h"
#include "viewer/viscard/camera.h"
#include "viewer/viscard/renderer.h"

namespace Lumiscope {

class Control;
class SceneDocument;

// The 3D view: draws the current scene in its own child window and turns
// the mouse into camera moves and picks.
class T3DView {
 public:
  explicit T3DView(Control* control) : control_(control) {}
  // force 1 draws and shows a frame now; 0 asks for one at the next paint.
  void UpdateRender(int force);
  HWND GetNativeWindow() const { return window_.hwnd(); }
  // Draws a frame and reads it back (RGB, rows from the top).
  bool ReadPixels(std::vector<uint8_t>* rgb, int* width, int* height);
  Camera& camera() { return camera_; }

 private:
  friend class Control;
  friend class MainWindow;
  bool Create(HWND parent, std::wstring* error);
  bool OnMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*);
  void DrawFrame();
  Overlay MakeOverlay(int width, int height);
  void Click(int x, int y);
  bool OnKey(UINT key);

  Control* control_;
  toolkit::NativeChildWindow window_;
  GlRenderer renderer_;
  Camera camera_;
  bool pressed_ = false, moved_ = false;
  int button_ = 0;
  POINT pressAt_{}, last_{};
};

// A decoded picture with its share of the process's memory budget, which
// goes back when the last holder (the 2D view, a conversion under way) lets
// the picture go.
struct SharedPicture {
  Texture texture;
  MemoryReservation memory;
};

// The 2D view: shows a picture opened instead of a scene, scaled to fit.
class T2DView {
 public:
  bool HasPicture() const { return hasPicture_; }
  HWND GetNativeWindow() const { return window_.hwnd(); }
  const Texture& picture() const;
  std::shared_ptr<const SharedPicture> shared() const { return picture_; }

 private:
  friend class Control;
  friend class MainWindow;
  bool Create(HWND parent);
  void SetPicture(std::shared_ptr<const SharedPicture> picture);
  void Clear();
  bool OnMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*);

  toolkit::NativeChildWindow window_;
  std::shared_ptr<const SharedPicture> picture_;
  // What a paint stretches: the picture as the system's bitmaps hold it
  // (BGRA), made once per picture and no larger than a screen needs; it
  // counts against the process's budget as well.
  std::vector<uint8_t> display_;
  MemoryReservation displayMemory_;
  int displayWidth_ = 0, displayHeight_ = 0;
  bool hasPicture_ = false;
};

// The viewer's frame inside the host window: the widget that fills the host
// and holds the 3D view and the 2D view, one of them visible.
class MainWindow {
 public:
  explicit MainWindow(Control* control) : sceneView_(control) {}
  toolkit::NativeChildWindow* GetWidget() { return &frame_; }
  T3DView* GetSceneWindow() { return &sceneView_; }
  T2DView* GetPictureWindow() { return &pictureView_; }
  void ShowPicture(bool picture);
  // Gives the keyboard focus to the view that is shown.
  void FocusView();

 private:
  friend class Control;
  bool Create(HWND host, Control* control, std::wstring* error);
  toolkit::NativeChildWindow frame_;
  T3DView sceneView_;
  T2DView pictureView_;
};

// Emits the selection of scene nodes (3D picks and markups).
class SelectionSource : public toolkit::Object {
 public:
  toolkit::Signal<w5_NODE*, bool> selectionChanged{this, "selectionChanged(w5_NODE *, bool)"};
};

class SceneProperties {
 public:
  // When false, markups can be neither added, changed nor loaded.
  bool GetAllowSceneModifications() const { return allow_; }
  void SetAllowSceneModifications(bool allow) { allow_ = allow; }

 private:
  bool allow_ = true;
};

class MeasurementWidgetGroup {
 public:
  explicit MeasurementWidgetGroup(Control* control) : control_(control) {}
  // Shown: picks collect measured points and the overlay draws the distance
  // between the last two.
  void SetVisible(bool visible);
  bool IsVisible() const { return visible_; }

 private:
  Control* control_;
  bool visible_ = false;
};

class TeamworkWidgetGroup {
 public:
  explicit TeamworkWidgetGroup(Control* control) : control_(control) {}
  // Shown: the overlay draws every markup as a mark with its name, and a
  // click on a mark selects the markup.
  void setVisible(bool visible);
  bool isVisible() const { return visible_; }

 private:
  Control* control_;
  bool visible_ = false;
};

// The overlay layer over the 3D view, with its widget groups. Transparent:
// the view draws no background of its own but the host window's colour.
class TransparentMainWindow {
 public:
  explicit TransparentMainWindow(Control* control) : control_(control), measurement_(control), teamwork_(control) {}
  bool IsTransparent() const { return transparent_; }
  void setTransparent(bool transparent);
  MeasurementWidgetGroup* GetMeasurementWidgetGroup() { return &measurement_; }
  TeamworkWidgetGroup* GetTeamworkWidgetGroup() { return &teamwork_; }

 private:
  Control* control_;
  bool transparent_ = false;
  MeasurementWidgetGroup measurement_;
  TeamworkWidgetGroup teamwork_;
};

// Markups of the scene: loaded from and saved to our JSON text, shown as
// nodes (kind-7 text "TEAMWORK_MARKUP" then the note) below the scene.
class Collaboration : public toolkit::Object {
 public:
  explicit Collaboration(Control* control);
  toolkit::Signal<bool> sessionUpdated{this, "sessionUpdated(bool)"};
  toolkit::Signal<const std::wstring&, bool&> errorOccured{this, "errorOccured(const QString &, bool &)"};

  // Load: `json` (UTF-8) when not empty, else the file at `path`.
  // flags bit 0 keeps the markups there are and adds the loaded ones.
  bool Load(const std::string& json, const std::wstring& path, int64_t flags);
  // Save: writes the markups' JSON (SaveText) to the file at `path`.
  // `note` is not part of our format and is ignored; flags must be 0.
  bool Save(const std::string& note, const std::wstring& path, int64_t flags);
  std::string SaveText() const;
  bool IsModified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }
  w5_NODE* GetMarkup(int64_t id) const;
  // The markup's id, or -1 when the node is no markup.
  int64_t GetId(const w5_NODE* node) const;

  // Adds a markup at a point; its id, or -1 when modifications are refused.
  int64_t AddMarkup(const std::wstring& name, const std::wstring& text, const Vec3& at);
  bool RemoveMarkup(int64_t id);
  const std::vector<MarkupRecord>& records() const { return records_; }
  // The node of records()[i]; null without a scene.
  w5_NODE* NodeAt(size_t i) const { return i < nodes_.size() ? nodes_[i] : nullptr; }
  // The most markups a session holds, however they came (each one is a
  // node, a mark and a label on every frame).
  static constexpr size_t kMaxMarkups = 10000;
  // Puts the markups into a new scene (their nodes die with the old one).
  void AttachTo(Scene* scene);
  // Reports an error through errorOccured.
  void ReportError(const std::wstring& message);

  static constexpr wchar_t kMarkupTag[] = L"TEAMWORK_MARKUP";

 private:
  bool Fail(const std::wstring& message);
  w5_NODE* MakeNode(const MarkupRecord& record);
  Control* control_;
  std::vector<MarkupRecord> records_;
  std::vector<w5_NODE*> nodes_;  // beside records_, null without a scene
  std::unordered_map<uint64_t, size_t> index_;  // id -> place in records_
  void Reindex();
  Scene* scene_ = nullptr;
  w5_NODE* group_ = nullptr;
  bool modified_ = false;
};

// The camera object of the view node. P1 = orbit distance, P2 = visible
// height in orthographic mode; V1 = position, V2 = direction, V3 = up;
// property 502 = vertical field of view in degrees; the view flag set means
// orthographic.
class CameraObject {
 public:
  explicit CameraObject(T3DView* view) : view_(view) {}
  enum { kParamDistance = 1, kParamOrthoHeight = 2, kVectorPosition = 1, kVectorDirection = 2, kVectorUp = 3,
         kPropertyFieldOfView = 502 };
  bool GetParameter(int which, float* value) const;
  bool SetParameter(int which, float value);
  bool GetVector(int which, float out[3]) const;
  bool SetVector(int which, const float value[3]);
  bool GetProperty(int id, float* value) const;
  bool SetProperty(int id, float value);
  bool GetViewFlag() const;
  void SetViewFlag(bool orthographic);

 private:
  T3DView* view_;
};

// The current view node: the camera's place as a camera-to-world matrix.
class ViewNode {
 public:
  explicit ViewNode(T3DView* view) : view_(view), camera_(view) {}
  void GetMatrix(double out[16]) const;
  bool SetMatrix(const double value[16]);
  CameraObject* GetCamera() { return &camera_; }

 private:
  T3DView* view_;
  CameraObject camera_;
};

// The opened scene and what the page can do with it.
class SceneDocument {
 public:
  // memory: the scene's share of the process's budget, given back with it.
  SceneDocument(Control* control, std::unique_ptr<Scene> scene, MemoryReservation memory = {});
  Scene* scene() const { return scene_.get(); }
  w5_NODE* FindObject(const std::wstring& name) const;
  // Sets (or clears) flag bits of the object (W5_NODE_HIDDEN, W5_NODE_HIGHLIGHTED).
  bool ObjectOperation(w5_NODE* node, uint32_t bits, bool set);
  // Selects or deselects a markup node: marks it and emits the selection.
  bool SelectMarkup(w5_NODE* markup, bool select);
  // The last measured length in scene units; setting it moves the second
  // measured point along the measured line (apply 1 at once).
  float GetValue() const;
  void SetValue(float value, int apply);
  // Metres per scene unit for unit system 0 (metric).
  float GetUnitFactor(int unitSystem) const;
  // The kind-7 text of the selected node; false when it has none.
  bool GetAttachedRecordText(w5_STRING* out) const;
  ViewNode* GetCurrentViewNode() { return &viewNode_; }

  w5_NODE* selected() const { return selected_; }
  void Select(w5_NODE* node);
  const std::vector<Vec3>& measuredPoints() const { return measured_; }
  void AddMeasuredPoint(const Vec3& point);
  bool hasPickPoint() const { return hasPick_; }
  const Vec3& lastPickPoint() const { return pick_; }
  void SetPickPoint(const Vec3& point) { pick_ = point; hasPick_ = true; }

 private:
  Control* control_;
  std::unique_ptr<Scene> scene_;
  MemoryReservation memory_;
  ViewNode viewNode_;
  w5_NODE* selected_ = nullptr;
  std::vector<Vec3> measured_;
  float pendingValue_ = 0;
  Vec3 pick_{0, 0, 0};
  bool hasPick_ = false;
};

// An extension of a viewer plug-in: invoked with a command, parameters and
// an optional result holder; non-zero on success.
class Extension {
 public:
  virtual ~Extension() = default;
  virtual int Invoke(int command, w5_PARAM* params, w5_var* result) = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual Extension* GetExtension(int kind, const std::wstring& name, int index, int flag) = 0;
};

// The teamwork plug-in's identity and its extension.
extern const w5_GUID kTeamworkPluginId;
const int kTeamworkExtensionKind = 0x10002;
extern const wchar_t kTeamworkExtensionName[];
enum TeamworkCommand {
  kTeamworkAddMarkup = 1,     // param 1: text (13); at the last picked point; result: id (64-bit)
  kTeamworkRemoveMarkup = 2,  // param 1: id (64-bit or 32-bit)
};

// {scene path, UTF-8 text, wide text, number}: the collaboration Load
// arguments run once the scene at that path has opened.
struct DelayedLoad {
  std::wstring scenePath;
  std::string text;
  std::wstring wideText;
  int64_t number = 0;
};

class Control : public toolkit::Object {
 public:
  Control();
  ~Control() override;

  toolkit::Signal<bool> fileOpened{this, "fileOpened(bool)"};
  toolkit::Signal<unsigned long, unsigned long, const std::wstring&> progressChanged{
      this, "progressChanged(ulong, ulong, const QString&)"};

  // Opens the viewer filling the native window; false when the window is
  // not one or OpenGL cannot draw in it.
  bool Open(HWND host);
  void Close();
  MainWindow* GetMainWindow() { return mainWindow_ ? mainWindow_.get() : nullptr; }
  SceneDocument* GetScene() { return document_.get(); }
  Collaboration* GetCollaboration() { return collaboration_; }
  SceneProperties* GetSceneProperties() { return &properties_; }
  TransparentMainWindow* GetTransparentMainWindow() { return mainWindow_ ? &transparent_ : nullptr; }
  SelectionSource* GetSelectionSource() { return selection_; }
  const std::wstring& GetLocation() const { return location_; }

  // Opens a scene (.gltf .glb .obj) or a picture (.png .jpg .jpeg .bmp .gif)
  // at a path or http(s)/file URL, relative ones against `base`. `title`
  // names it in progress texts (empty: the location); `typeHint` is the
  // extension to assume when the location has none; `maxBytes` caps the
  // download (0: the default); `flags` bit 0 keeps the camera. Returns at
  // once; the end is "fileOpened".
  bool OpenLocation(const std::wstring& location, const std::wstring& base, const std::wstring& title,
                    const std::wstring& typeHint, int64_t maxBytes, int64_t flags);
  // Makes a scene of the picture shown (ConvertPictureToScene) at
  // `scenePath` and opens it, as OpenLocation does, all on a worker: returns
  // at once, the end is "fileOpened" (a conversion that fails is reported
  // through the collaboration's "errorOccured" and opens nothing). The file
  // is removed once read. False when no picture is shown.
  bool OpenPictureAsScene(const std::wstring& scenePath, const std::wstring& title);
  void SetDelayedLoad(const DelayedLoad& record);
  Plugin* GetPlugin(const w5_GUID& id);

  // Shows a scene made in code at once (no loading), as an open does;
  // memory is its share of the process's budget.
  void ShowScene(std::unique_ptr<Scene> scene, bool fitCamera = true, MemoryReservation memory = {});
  bool busy() const { return currentJob_ != nullptr; }

  // The parts' hooks back into the control.
  void Repaint(int force);
  bool transparent() const { return transparent_.IsTransparent(); }
  bool measuring() { return transparent_.GetMeasurementWidgetGroup()->IsVisible(); }
  bool showingMarkups() { return transparent_.GetTeamworkWidgetGroup()->isVisible(); }

 private:
  struct LoadJob;
  struct Loaded;
  struct Mailbox;
  class Receiver;
  class TeamworkPlugin;
  friend class Receiver;
  void Finish(Loaded& loaded);
  void Progress(uint64_t done, uint64_t total);
  bool StartJob(std::shared_ptr<LoadJob> job, std::shared_ptr<const SharedPicture> convert);
  static void RunLoad(const std::shared_ptr<Mailbox>& mailbox, const std::shared_ptr<LoadJob>& job,
                      std::shared_ptr<const SharedPicture> convert);

  std::unique_ptr<MainWindow> mainWindow_;
  std::unique_ptr<SceneDocument> document_;
  Collaboration* collaboration_;  // children of this object
  SelectionSource* selection_;
  Receiver* receiver_;
  SceneProperties properties_;
  TransparentMainWindow transparent_;
  std::wstring location_;
  DelayedLoad delayed_;
  bool hasDelayed_ = false;
  std::shared_ptr<LoadJob> currentJob_;
  uint64_t lastSerial_ = 0;
  std::shared_ptr<Mailbox> mailbox_;  // while open
  std::unique_ptr<TeamworkPlugin> teamwork_;
  bool wakeRegistered_ = false;
};

// Folders of the viewer core, each a wide text without a trailing slash.
class Dirs {
 public:
  static std::wstring GetModuleDir();               // of the module set by ApiManager (else the program)
  static std::wstring GetProcessExe();              // full path of the running program
  static std::wstring GetLocalSettingsAppDataDir(); // %LOCALAPPDATA%\Lumiscope, created
  static std::wstring GetSessionTempDir();          // %TEMP%\Lumiscope-<process id>, created
};

class ApiManager {
 public:
  static void SetModuleInstance(HMODULE module);
  static HMODULE GetModuleInstance();
  // Frees what the core keeps for the process (the session temp folder).
  static void DestroyApi();
};

// Writes the 2D view's picture as a scene file (a textured quad, .glb
// container) at the path; false with the reason when there is no picture.
bool ConvertPictureToScene(const T2DView* view, const std::wstring& path, std::wstring* error);

}  // namespace Lumiscope

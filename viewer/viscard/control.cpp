// The viewer control: opening in a host window, loading off the UI thread
// with results handed back through posted events, the delayed collaboration
// load, and the teamwork plug-in.
#include <shlobj.h>

#include <algorithm>
#include <mutex>
#include <type_traits>

#include "common/text_case.h"
#include "viewer/scene_io/detached_thread.h"
#include "viewer/scene_io/fetch.h"
#include "viewer/scene_io/picture.h"
#include "viewer/scene_io/scene_loader.h"
#include "viewer/viscard/lumiscope.h"
#include "viewer/viscard/messages.h"

namespace Lumiscope {
namespace {

const UINT kWakeMessage = WM_APP + 0x51;
const wchar_t kWakeClass[] = L"LumiscopeWake";

// One message-only window per UI thread: a worker's posted event wakes it,
// and it delivers the thread's posted toolkit events.
struct WakeWindow {
  HWND hwnd = nullptr;
  int users = 0;
};
// Thread-local objects must need no destructor: the toolchain may free their
// storage before one runs at thread exit.
static_assert(std::is_trivially_destructible<WakeWindow>::value, "thread-local, so never destroyed");
thread_local WakeWindow t_wake;

LRESULT CALLBACK WakeProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message == kWakeMessage) {
    // The toolkit wakes only when an event finds the queue empty; one that a
    // worker posts while this call still has events to deliver stays behind
    // (the call delivers only what came before it) and wakes nobody. So after
    // delivering anything, look once more.
    if (toolkit::DeliverPostedEvents() > 0) PostMessageW(hwnd, kWakeMessage, 0, 0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, w, l);
}

bool AcquireWakeWindow() {
  if (t_wake.users++ > 0) return true;
  WNDCLASSEXW wc = {sizeof(wc)};
  wc.lpfnWndProc = WakeProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWakeClass;
  RegisterClassExW(&wc);
  t_wake.hwnd = CreateWindowExW(0, kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  HWND target = t_wake.hwnd;
  toolkit::SetPostedEventsWakeUp([target] { PostMessageW(target, kWakeMessage, 0, 0); });
  return t_wake.hwnd != nullptr;
}

void ReleaseWakeWindow() {
  if (--t_wake.users > 0) return;
  toolkit::SetPostedEventsWakeUp({});
  if (t_wake.hwnd) DestroyWindow(t_wake.hwnd);
  t_wake.hwnd = nullptr;
}

// Writes the picture as a scene file, with what the conversion holds taken
// from the process's budget first.
bool ConvertPicture(const Texture& picture, const std::wstring& path, std::wstring* error) {
  MemoryReservation converting;
  const uint64_t bytes = PictureSceneBytes(picture);
  if (!converting.Grow(bytes)) {
    *error = ProcessMemoryRefusal(L"the conversion", bytes, L"it holds the picture encoded several times");
    return false;
  }
  return WritePictureScene(picture, path, *error);
}

bool IsPicture(const std::wstring& ext) {
  return ext == L".png" || ext == L".jpg" || ext == L".jpeg" || ext == L".bmp" || ext == L".gif";
}

bool HasScheme(const std::wstring& s) {
  size_t colon = s.find(L':');
  // "C:\..." is a drive, not a scheme.
  return colon != std::wstring::npos && colon > 1 && s.find_first_of(L"/\\") > colon;
}

// "scheme://host[:port]" of an http(s) URL in lower case, the scheme's own
// port left out; empty for anything else.
std::wstring WebOrigin(const std::wstring& url) {
  std::wstring text = AsciiLower(url);
  size_t colon = text.find(L"://");
  if (colon == std::wstring::npos) return L"";
  std::wstring scheme = text.substr(0, colon);
  if (scheme != L"http" && scheme != L"https") return L"";
  size_t end = text.find_first_of(L"/?#\\", colon + 3);
  std::wstring authority = text.substr(colon + 3, end == std::wstring::npos ? std::wstring::npos : end - colon - 3);
  authority = authority.substr(authority.rfind(L'@') + 1);
  const std::wstring defaultPort = scheme == L"http" ? L":80" : L":443";
  if (authority.size() > defaultPort.size() &&
      authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0)
    authority.resize(authority.size() - defaultPort.size());
  return scheme + L"://" + authority;
}

bool IsAbsolutePath(const std::wstring& s) {
  return (s.size() > 2 && s[1] == L':' && (s[2] == L'\\' || s[2] == L'/')) || (s.size() > 1 && s[0] == L'\\' && s[1] == L'\\');
}

// A relative location against the base: the base's folder (up to its last
// slash) joined with it.
std::wstring Resolve(const std::wstring& location, const std::wstring& base) {
  if (base.empty() || HasScheme(location) || IsAbsolutePath(location)) return location;
  size_t slash = base.find_last_of(L"/\\");
  if (slash == std::wstring::npos) return location;
  return base.substr(0, slash + 1) + location;
}

}  // namespace

// --- loading ---

struct Control::LoadJob {
  uint64_t serial = 0;  // what its events carry: unique for the control's life
  std::wstring location, title, typeHint;
  uint64_t maxBytes = 0;
  bool keepCamera = false;
  bool temporary = false;  // a file of ours, removed once read
  FetchCancel cancel;  // the fetch gives its transfer up, the parse stops
  // The web origin whose files' contents error texts may quote; empty: any.
  std::wstring trustedOrigin;
};

// Where a load's worker hands its events: the control's receiver while the
// control is open, nobody once it has closed (the worker may outlive it).
struct Control::Mailbox {
  std::mutex mutex;
  toolkit::Object* receiver = nullptr;

  void Post(std::unique_ptr<toolkit::Event> event) {
    std::lock_guard<std::mutex> lock(mutex);
    if (receiver) toolkit::PostEvent(receiver, std::move(event));
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex);
    receiver = nullptr;
  }
};

// What a load's worker hands back.
struct Control::Loaded {
  uint64_t job = 0;
  std::unique_ptr<Scene> scene;
  std::shared_ptr<SharedPicture> picture;  // set for a picture
  MemoryReservation sceneMemory;           // the scene's share of the process's budget
  bool conversionFailed = false;           // the picture could not become a scene
  std::wstring error;
  std::wstring source;  // where the bytes came from, after redirects
};

namespace {
struct ProgressEvent : toolkit::Event {
  ProgressEvent(uint64_t job, uint64_t d, uint64_t t) : Event(User + 1), job(job), done(d), total(t) {}
  uint64_t job;
  uint64_t done, total;
};
// A template only because what it carries is the control's own (private) type.
template <typename Loaded>
struct ResultEvent : toolkit::Event {
  ResultEvent() : Event(User + 2) {}
  Loaded loaded;
};
}  // namespace

// Lives on the UI thread; receives what the workers post.
class Control::Receiver : public toolkit::Object {
 public:
  explicit Receiver(Control* control) : Object(control), control_(control) {}

 protected:
  void HandleEvent(toolkit::Event& event) override {
    if (event.type() == toolkit::Event::User + 1) {
      auto& p = static_cast<ProgressEvent&>(event);
      if (control_->currentJob_ && control_->currentJob_->serial == p.job) control_->Progress(p.done, p.total);
    } else if (event.type() == toolkit::Event::User + 2) {
      control_->Finish(static_cast<ResultEvent<Loaded>&>(event).loaded);
    } else {
      Object::HandleEvent(event);
    }
  }

 private:
  Control* control_;
};

// Runs on a load's own worker, which owns the job and shares the mailbox:
// nothing of the control is touched, so a closed control need not wait.
// With a picture to convert, the worker first writes it as the scene file at
// the job's location.
void Control::RunLoad(const std::shared_ptr<Mailbox>& mailbox, const std::shared_ptr<LoadJob>& shared,
                      std::shared_ptr<const SharedPicture> convert) {
  const LoadJob& job = *shared;
  FetchCancel* cancel = &shared->cancel;
  auto event = std::make_unique<ResultEvent<Loaded>>();
  Loaded* result = &event->loaded;
  result->job = job.serial;
  const std::wstring& location = job.location;
  if (convert) {
    std::wstring error;
    bool converted = ConvertPicture(convert->texture, location, &error);
    convert.reset();  // its memory goes back once the view lets it go too
    if (!converted) {
      result->conversionFailed = true;
      result->error = error;
      mailbox->Post(std::move(event));
      return;
    }
  }
  std::vector<uint8_t> bytes;
  uint64_t lastPosted = 0;
  bool first = true;
  FetchProgress progress = [&](uint64_t done, uint64_t total) {
    // Every 64 KB and the end: enough for a progress bar, few events.
    if (first || done - lastPosted >= (64u << 10) || (total && done >= total)) {
      first = false;
      lastPosted = done;
      mailbox->Post(std::make_unique<ProgressEvent>(job.serial, done, total));
    }
    return !cancel->cancelled();
  };
  std::wstring error;
  bool fetched = FetchLocation(location, bytes, error, progress, job.maxBytes, cancel, FetchDeadlines(), &result->source);
  // A converted picture is ours and read once.
  if (job.temporary) DeleteFileW(location.c_str());
  if (!fetched) {
    result->error = error.empty() ? L"the location cannot be read" : error;
  } else if (!cancel->cancelled()) {
    std::wstring ext = LowerExtension(location);
    if (ext.empty()) ext = AsciiLower(job.typeHint);
    // Our own scene files (such as a converted picture) are .glb containers
    // whatever their name says.
    if (bytes.size() >= 4 && bytes[0] == 'g' && bytes[1] == 'l' && bytes[2] == 'T' && bytes[3] == 'F') ext = L".glb";
    if (IsPicture(ext)) {
      auto picture = std::make_shared<SharedPicture>();
      if (LoadPicture(bytes, picture->texture, result->error, &picture->memory)) result->picture = std::move(picture);
    } else {
      LoadLimits limits;
      if (job.maxBytes) limits.maxFileBytes = job.maxBytes;
      LoadResult loaded = LoadScene(bytes, L"scene" + ext, ResourcesBeside(location, limits.maxFileBytes, cancel), limits,
                                    cancel->flag(), &result->sceneMemory);
      if (!loaded.leftOut.empty()) OutputDebugStringW((L"Lumiscope: " + location + L": " + loaded.leftOut + L"\n").c_str());
      // For the log: how near the scene came to its memory budget.
      OutputDebugStringW((L"Lumiscope: " + location + L": opening held at most " +
                          std::to_wstring((loaded.peakBytes + (1u << 20) - 1) >> 20) + L" of " +
                          std::to_wstring(limits.maxMemoryBytes >> 20) + L" MB\n").c_str());
      result->scene = std::move(loaded.scene);
      result->error = loaded.error;
      if (result->scene) result->scene->location = location;
      else if (result->error.empty()) result->error = L"the scene cannot be read";
    }
  }
  mailbox->Post(std::move(event));
}

Control::Control() : Object(nullptr), transparent_(this) {
  collaboration_ = new Collaboration(this);
  selection_ = new SelectionSource();
  selection_->SetParent(this);
  receiver_ = new Receiver(this);
}

Control::~Control() { Close(); }

bool Control::Open(HWND host) {
  Close();
  if (!host || !IsWindow(host)) return false;
  if (!AcquireWakeWindow()) {
    ReleaseWakeWindow();
    return false;
  }
  wakeRegistered_ = true;
  auto window = std::make_unique<MainWindow>(this);
  std::wstring error;
  if (!window->Create(host, this, &error)) {
    collaboration_->ReportError(MessageWith(kMsgNoGraphics, error));
    ReleaseWakeWindow();
    wakeRegistered_ = false;
    return false;
  }
  mainWindow_ = std::move(window);
  mainWindow_->ShowPicture(false);
  mailbox_ = std::make_shared<Mailbox>();
  mailbox_->receiver = receiver_;
  return true;
}

void Control::Close() {
  // A load under way is given up, not waited for: its worker ends by itself.
  if (currentJob_) currentJob_->cancel.Cancel();
  currentJob_.reset();
  if (mailbox_) mailbox_->Close();
  mailbox_.reset();
  collaboration_->AttachTo(nullptr);
  document_.reset();
  mainWindow_.reset();
  if (wakeRegistered_) ReleaseWakeWindow();
  wakeRegistered_ = false;
}

bool Control::OpenLocation(const std::wstring& location, const std::wstring& base, const std::wstring& title,
                           const std::wstring& typeHint, int64_t maxBytes, int64_t flags) {
  if (!mainWindow_ || !mailbox_ || location.empty()) return false;
  auto job = std::make_shared<LoadJob>();
  job->serial = ++lastSerial_;
  job->location = Resolve(location, base);
  job->title = title.empty() ? job->location : title;
  job->typeHint = typeHint;
  job->maxBytes = maxBytes > 0 ? uint64_t(maxBytes) : LoadLimits().maxFileBytes;
  job->keepCamera = (flags & 1) != 0;
  // A page on the web learns of other servers' files only that they failed.
  job->trustedOrigin = WebOrigin(base);
  return StartJob(std::move(job), nullptr);
}

bool Control::OpenPictureAsScene(const std::wstring& scenePath, const std::wstring& title) {
  std::shared_ptr<const SharedPicture> picture = mainWindow_ ? mainWindow_->pictureView_.shared() : nullptr;
  if (!mailbox_ || !picture || !mainWindow_->pictureView_.HasPicture() || scenePath.empty()) return false;
  auto job = std::make_shared<LoadJob>();
  job->serial = ++lastSerial_;
  job->location = scenePath;
  job->title = title.empty() ? scenePath : title;
  job->maxBytes = LoadLimits().maxFileBytes;
  job->temporary = true;
  return StartJob(std::move(job), std::move(picture));
}

bool Control::StartJob(std::shared_ptr<LoadJob> job, std::shared_ptr<const SharedPicture> convert) {
  // A new open supersedes the one under way, which is given up, and starts
  // at once on a worker of its own.
  if (currentJob_) currentJob_->cancel.Cancel();
  currentJob_.reset();
  std::shared_ptr<Mailbox> mailbox = mailbox_;
  if (!StartDetachedThread([mailbox, job, convert]() mutable { RunLoad(mailbox, job, std::move(convert)); })) return false;
  location_ = job->location;
  currentJob_ = std::move(job);
  return true;
}

void Control::Progress(uint64_t done, uint64_t total) {
  progressChanged.Emit(static_cast<unsigned long>(std::min<uint64_t>(done, 0xFFFFFFFFu)),
                       static_cast<unsigned long>(std::min<uint64_t>(total, 0xFFFFFFFFu)),
                       currentJob_ ? currentJob_->title : location_);
}

void Control::Finish(Loaded& loaded) {
  if (!currentJob_ || currentJob_->serial != loaded.job) return;  // superseded or closed
  bool keepCamera = currentJob_->keepCamera;
  std::wstring location = currentJob_->location;
  std::wstring title = currentJob_->title;
  std::wstring reason = loaded.error;
  if (!currentJob_->trustedOrigin.empty() && WebOrigin(loaded.source) != currentJob_->trustedOrigin)
    reason = L"the file could not be opened";
  // Named as the opener named it: a file it became stays unnamed.
  for (size_t at = 0; title != location && (at = reason.find(location, at)) != std::wstring::npos; at += title.size())
    reason.replace(at, location.size(), title);
  currentJob_.reset();
  if (!mainWindow_) return;
  if (loaded.conversionFailed) {
    // The picture stays shown; what was to be loaded into its scene is not.
    if (hasDelayed_ && AsciiLower(delayed_.scenePath) == AsciiLower(location)) hasDelayed_ = false;
    collaboration_->ReportError(MessageWith(kMsgCannotConvertPicture, reason));
    return;
  }
  if (loaded.picture) {
    collaboration_->AttachTo(nullptr);
    document_.reset();
    mainWindow_->sceneView_.renderer_.SetScene(nullptr);
    mainWindow_->pictureView_.SetPicture(std::move(loaded.picture));
    mainWindow_->ShowPicture(true);
    fileOpened.Emit(true);
    return;
  }
  if (!loaded.scene) {
    collaboration_->ReportError(MessageWith(kMsgCannotOpen, title + L": " + reason));
    fileOpened.Emit(false);
    return;
  }
  ShowScene(std::move(loaded.scene), !keepCamera, std::move(loaded.sceneMemory));
  fileOpened.Emit(true);
  if (hasDelayed_ && AsciiLower(delayed_.scenePath) == AsciiLower(location)) {
    hasDelayed_ = false;
    collaboration_->Load(delayed_.text, delayed_.wideText, delayed_.number);
  }
}

void Control::ShowScene(std::unique_ptr<Scene> scene, bool fitCamera, MemoryReservation memory) {
  if (!mainWindow_) return;
  collaboration_->AttachTo(nullptr);
  mainWindow_->sceneView_.renderer_.SetScene(nullptr);
  document_.reset();  // the old scene's memory goes back before the new one is counted in
  document_ = std::make_unique<SceneDocument>(this, std::move(scene), std::move(memory));
  collaboration_->AttachTo(document_->scene());
  T3DView& view = mainWindow_->sceneView_;
  view.renderer_.SetScene(document_->scene());
  mainWindow_->pictureView_.Clear();
  mainWindow_->ShowPicture(false);
  if (fitCamera) {
    int w = std::max(1, view.window_.width()), h = std::max(1, view.window_.height());
    view.camera_.Fit(document_->scene()->WorldBounds(), double(w) / h);
  }
  // The first frame now, not at the next paint: opening ends with it shown.
  view.UpdateRender(1);
}

void Control::SetDelayedLoad(const DelayedLoad& record) {
  delayed_ = record;
  hasDelayed_ = true;
  // The scene may be open already.
  if (document_ && !currentJob_ && AsciiLower(record.scenePath) == AsciiLower(location_)) {
    hasDelayed_ = false;
    collaboration_->Load(record.text, record.wideText, record.number);
  }
}

void Control::Repaint(int force) {
  if (mainWindow_) mainWindow_->sceneView_.UpdateRender(force);
}

// --- the teamwork plug-in ---

const w5_GUID kTeamworkPluginId = {0x83AC2B8F, 0x35B1, 0x497F, {0x92, 0x07, 0x14, 0x75, 0x36, 0x0E, 0xD6, 0xC6}};
const wchar_t kTeamworkExtensionName[] = L"TeamworkInvoke";

class Control::TeamworkPlugin : public Plugin, public Extension {
 public:
  explicit TeamworkPlugin(Control* control) : control_(control) {}
  Extension* GetExtension(int kind, const std::wstring& name, int index, int) override {
    return kind == kTeamworkExtensionKind && name == kTeamworkExtensionName && index == 0 ? this : nullptr;
  }
  int Invoke(int command, w5_PARAM* params, w5_var* result) override {
    SceneDocument* doc = control_->GetScene();
    const w5_var* first = params ? params->Get(1) : nullptr;
    switch (command) {
      case kTeamworkAddMarkup: {
        if (!doc || !doc->hasPickPoint() || !first || first->type() != W5_WIDE_TEXT) return 0;
        int64_t id = control_->GetCollaboration()->AddMarkup(first->AsText(), first->AsText(), doc->lastPickPoint());
        if (id < 0) return 0;
        if (result) *result = w5_var::Int64(id);
        control_->Repaint(0);
        return 1;
      }
      case kTeamworkRemoveMarkup:
        if (!first || (first->type() != W5_INT64 && first->type() != W5_INT32)) return 0;
        return control_->GetCollaboration()->RemoveMarkup(first->AsInt64()) ? 1 : 0;
    }
    return 0;
  }

 private:
  Control* control_;
};

Plugin* Control::GetPlugin(const w5_GUID& id) {
  if (id != kTeamworkPluginId) return nullptr;
  if (!teamwork_) teamwork_ = std::make_unique<TeamworkPlugin>(this);
  return teamwork_.get();
}

// --- folders and the module ---

namespace {
HMODULE g_module = nullptr;

std::wstring ModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, &path[0], DWORD(path.size()));
    if (n == 0) return L"";
    if (n < path.size()) return path.substr(0, n);
    if (path.size() > 32768) return L"";
    path.resize(path.size() * 2);
  }
}

std::wstring WithoutLastPart(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(0, slash);
}

std::wstring TempDir() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring t(buffer, n);
  while (!t.empty() && (t.back() == L'\\' || t.back() == L'/')) t.pop_back();
  return t;
}
}  // namespace

std::wstring Dirs::GetModuleDir() { return WithoutLastPart(ModulePath(g_module)); }
std::wstring Dirs::GetProcessExe() { return ModulePath(nullptr); }

std::wstring Dirs::GetLocalSettingsAppDataDir() {
  wchar_t buffer[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buffer))) return TempDir();
  std::wstring dir = std::wstring(buffer) + L"\\Lumiscope";
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

std::wstring Dirs::GetSessionTempDir() {
  std::wstring dir = TempDir() + L"\\Lumiscope-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

void ApiManager::SetModuleInstance(HMODULE module) { g_module = module; }
HMODULE ApiManager::GetModuleInstance() { return g_module; }

void ApiManager::DestroyApi() {
  // The session folder holds only files we wrote (converted pictures).
  std::wstring dir = TempDir() + L"\\Lumiscope-" + std::to_wstring(GetCurrentProcessId());
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((dir + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
  g_module = nullptr;
}

bool ConvertPictureToScene(const T2DView* view, const std::wstring& path, std::wstring* error) {
  if (!view || !view->HasPicture()) {
    *error = MessageWith(kMsgCannotConvertPicture, L"no picture is shown");
    return false;
  }
  return ConvertPicture(view->picture(), path, error);
}

}  // namespace Lumiscope

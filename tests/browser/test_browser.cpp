// A small, strict NPAPI browser for the plug-in's end-to-end tests. It finds
// the plug-in for "application/x-vx" the way browsers do (the MozillaPlugins
// registry entries, then the library's version resource), plays a page file
// (docs/test-browser.md) and writes what it saw, one line per event, to a
// report file. Anything the plug-in does that a browser would not accept
// (memory it did not allocate, bad strings, calls of functions the browser
// does not offer, a window procedure not given back) is a "FAIL" line and a
// non-zero exit code.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "npplugin/npapi.h"

namespace {

// An export by name, as the function type it has.
template <typename Function>
Function Entry(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const char kMimeType[] = "application/x-vx";
const wchar_t kPluginsKey[] = L"SOFTWARE\\MozillaPlugins";
const wchar_t kHostClass[] = L"TestBrowserWindow";
const wchar_t kInstanceClass[] = L"TestBrowserPluginHost";
// {FE70364F-532B-41FE-96ED-4429A2676BC8}
const GUID kExpectedScriptableIid = {0xFE70364F, 0x532B, 0x41FE, {0x96, 0xED, 0x44, 0x29, 0xA2, 0x67, 0x6B, 0xC8}};
// How long a "viewer-size" line waits for the plug-in to get there.
const DWORD kSettleLimitMs = 20000;

FILE* g_report = nullptr;
int g_failures = 0;

void Report(const std::string& line) {
  if (g_report) {
    std::fprintf(g_report, "%s\n", line.c_str());
    std::fflush(g_report);
  }
}

void Fail(const std::string& why) {
  ++g_failures;
  Report("FAIL " + why);
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? char(c) : '?';
  return out;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// ---- The browser's functions as the plug-in sees them ----

struct Instance {
  std::string name;
  NPP_t npp = {};
  HWND window = nullptr;
  WNDPROC procedure = nullptr;  // the window's own, before the plug-in came
  NPWindow descriptor = {};
  std::vector<std::string> names, values;  // attributes, kept for argn/argv
  bool created = false;
};

std::set<void*> g_allocations;
std::set<NPP> g_liveInstances;

bool ValidUtf8(const char* text) {
  return text && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0) > 0;
}

NPError BrowserGetUrl(NPP instance, const char* url, const char* target) {
  if (!g_liveInstances.count(instance)) Fail("geturl with an unknown instance");
  if (!ValidUtf8(url)) {
    Fail("geturl with a URL that is no UTF-8 text");
    return NPERR_GENERIC_ERROR;
  }
  if (target && !ValidUtf8(target)) {
    Fail("geturl with a target that is no UTF-8 text");
    return NPERR_GENERIC_ERROR;
  }
  Report(std::string("geturl ") + (target ? target : "(null)") + " " + url);
  return NPERR_NO_ERROR;
}

void* BrowserMemAlloc(uint32_t size) {
  void* block = HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
  if (block) g_allocations.insert(block);
  return block;
}

void BrowserMemFree(void* block) {
  if (!block) return;
  if (!g_allocations.erase(block)) {
    Fail("memfree of memory the browser did not allocate");
    return;
  }
  HeapFree(GetProcessHeap(), 0, block);
}

// Frees what the browser received from the plug-in; it must come from memalloc.
void TakeBack(void* block, const char* what) {
  if (!g_allocations.count(block)) {
    Fail(std::string(what) + " not allocated with the browser's memalloc");
    return;
  }
  BrowserMemFree(block);
}

NPError BrowserGetValue(NPP instance, NPNVariable variable, void* value) {
  if (!g_liveInstances.count(instance)) Fail("getvalue with an unknown instance");
  if (!value) Fail("getvalue without a value pointer");
  Report("getvalue " + std::to_string(int(variable)));
  // No DOM here: an element or document is never available.
  return NPERR_GENERIC_ERROR;
}

void BrowserUnexpected() { Fail("call of a browser function this browser does not offer"); }

NPBrowserFuncs MakeBrowserTable() {
  NPBrowserFuncs table = {};
  // Every entry first a function that fails the run, then the ones offered.
  NPN_AnyProc unexpected = BrowserUnexpected;
  char* entries = reinterpret_cast<char*>(&table) + offsetof(NPBrowserFuncs, geturl);
  for (size_t at = 0; at + sizeof(unexpected) <= sizeof(table) - offsetof(NPBrowserFuncs, geturl); at += sizeof(unexpected))
    std::memcpy(entries + at, &unexpected, sizeof(unexpected));
  table.size = sizeof(table);
  table.version = 0x0013;
  table.geturl = BrowserGetUrl;
  table.memalloc = BrowserMemAlloc;
  table.memfree = BrowserMemFree;
  table.getvalue = BrowserGetValue;
  return table;
}

// ---- Finding and loading the plug-in ----

std::wstring RegString(HKEY key, const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD size = sizeof(buffer) - sizeof(wchar_t), type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return L"";
  buffer[size / sizeof(wchar_t)] = 0;
  return buffer;
}

// The "Path" of the MozillaPlugins entry that lists the MIME type.
std::wstring FindRegisteredPlugin() {
  HKEY plugins;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPluginsKey, 0, KEY_READ, &plugins) != ERROR_SUCCESS) return L"";
  std::wstring found;
  wchar_t name[256];
  for (DWORD i = 0; found.empty(); ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(plugins, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::wstring mime = std::wstring(name) + L"\\MimeTypes\\" + Wide(kMimeType);
    HKEY mimeKey;
    if (RegOpenKeyExW(plugins, mime.c_str(), 0, KEY_READ, &mimeKey) != ERROR_SUCCESS) continue;
    RegCloseKey(mimeKey);
    HKEY entry;
    if (RegOpenKeyExW(plugins, name, 0, KEY_READ, &entry) == ERROR_SUCCESS) {
      found = RegString(entry, L"Path");
      Report("registry " + Narrow(name) + " " + Narrow(found));
      RegCloseKey(entry);
    }
  }
  RegCloseKey(plugins);
  return found;
}

// The MIME type field of the version resource, as browsers read it.
std::string VersionMimeType(const std::wstring& path) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (!size) return "";
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return "";
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\040904E4\\MIMEType", reinterpret_cast<void**>(&value),
                      &length) || !value)
    return "";
  return Narrow(value);
}

class Library {
 public:
  explicit Library(const std::wstring& path) : module_(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {}
  ~Library() {
    if (module_) FreeLibrary(module_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// ---- Windows ----

LRESULT CALLBACK HostProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
LRESULT CALLBACK InstanceProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
// Instance windows take turns between these, as windows of a real browser
// each have their own: a plug-in that keeps one saved procedure for all its
// instances gives one window the other's back.
// They answer WM_APP with different values, which also keeps the compiler
// from folding them into one function.
LRESULT CALLBACK InstanceProcOdd(HWND h, UINT m, WPARAM w, LPARAM l) {
  return m == WM_APP ? 1 : DefWindowProcW(h, m, w, l);
}
LRESULT CALLBACK InstanceProcEven(HWND h, UINT m, WPARAM w, LPARAM l) {
  return m == WM_APP ? 2 : DefWindowProcW(h, m, w, l);
}

void RegisterClasses() {
  WNDCLASSW wc = {};
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = kHostClass;
  RegisterClassW(&wc);
  wc.lpfnWndProc = InstanceProc;
  wc.lpszClassName = kInstanceClass;
  RegisterClassW(&wc);
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

template <typename Done>
bool PumpUntil(Done done, DWORD limitMs) {
  DWORD start = GetTickCount();
  for (;;) {
    Pump();
    if (done()) return true;
    if (GetTickCount() - start > limitMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// ---- The page ----

class Browser {
 public:
  Browser(HMODULE plugin, HWND top) : plugin_(plugin), top_(top) {}
  bool Start();
  bool Run(std::istream& page);
  void Shutdown();

 private:
  bool Embed(std::istringstream& args);
  bool Close(const std::string& name);
  bool Resize(std::istringstream& args);
  void ViewerSize(const std::string& name);
  void ScriptableIid(const std::string& name);
  void ScriptableInstance(const std::string& name);
  Instance* Find(const std::string& name);

  HMODULE plugin_;
  HWND top_;
  NPBrowserFuncs browser_ = MakeBrowserTable();
  NPPluginFuncs funcs_ = {};
  bool initialised_ = false;
  std::vector<std::unique_ptr<Instance>> instances_;
  int nextX_ = 0;
  int embedded_ = 0;
};

bool Browser::Start() {
  auto getEntryPoints = Entry<NP_GetEntryPointsFunc>(plugin_, "NP_GetEntryPoints");
  auto initialize = Entry<NP_InitializeFunc>(plugin_, "NP_Initialize");
  if (!getEntryPoints || !initialize || !GetProcAddress(plugin_, "NP_Shutdown")) {
    Fail("the library lacks an NP_ export");
    return false;
  }
  const uint16_t kSize = sizeof(NPPluginFuncs);
  void* const kJava = &funcs_;  // a marker the plug-in must leave alone
  funcs_.size = kSize;
  funcs_.javaClass = kJava;
  NPError rc = getEntryPoints(&funcs_);
  Report("getentrypoints " + std::to_string(rc) + " version " + std::to_string(funcs_.version));
  if (rc != NPERR_NO_ERROR) return false;
  if (funcs_.size != kSize || funcs_.javaClass != kJava) Fail("NP_GetEntryPoints changed the size or Java entry");
  if (!funcs_.newp || !funcs_.destroy || !funcs_.setwindow || !funcs_.newstream || !funcs_.destroystream ||
      !funcs_.asfile || !funcs_.writeready || !funcs_.write || !funcs_.print || !funcs_.event || !funcs_.urlnotify ||
      !funcs_.getvalue || !funcs_.setvalue) {
    Fail("NP_GetEntryPoints left an entry empty");
    return false;
  }
  rc = initialize(&browser_);
  Report("initialize " + std::to_string(rc));
  initialised_ = rc == NPERR_NO_ERROR;
  return initialised_;
}

Instance* Browser::Find(const std::string& name) {
  for (auto& instance : instances_)
    if (instance->name == name) return instance.get();
  Fail("no instance named " + name);
  return nullptr;
}

bool Browser::Embed(std::istringstream& args) {
  auto instance = std::make_unique<Instance>();
  int width = 0, height = 0;
  if (!(args >> instance->name >> width >> height) || width <= 0 || height <= 0) return false;
  std::string attribute;
  while (args >> attribute) {
    size_t eq = attribute.find('=');
    if (eq == std::string::npos) return false;
    instance->names.push_back(attribute.substr(0, eq));
    instance->values.push_back(attribute.substr(eq + 1));
  }
  instance->window = CreateWindowW(kInstanceClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, nextX_, 0, width,
                                   height, top_, nullptr, GetModuleHandleW(nullptr), nullptr);
  nextX_ += width + 10;
  if (!instance->window) {
    Fail("no window for " + instance->name + ", error " + std::to_string(GetLastError()));
    return true;
  }
  instance->procedure = embedded_++ % 2 ? InstanceProcOdd : InstanceProcEven;
  SetWindowLongPtrW(instance->window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(instance->procedure));
  std::vector<char*> argn, argv;
  for (size_t i = 0; i < instance->names.size(); ++i) {
    argn.push_back(&instance->names[i][0]);
    argv.push_back(&instance->values[i][0]);
  }
  char mime[sizeof(kMimeType)];
  std::memcpy(mime, kMimeType, sizeof(kMimeType));
  g_liveInstances.insert(&instance->npp);
  NPError rc = funcs_.newp(mime, &instance->npp, NP_EMBED, int16_t(argn.size()), argn.data(), argv.data(), nullptr);
  Report("new " + instance->name + " " + std::to_string(rc));
  instance->created = rc == NPERR_NO_ERROR;
  if (instance->created) {
    NPWindow& d = instance->descriptor;
    d.window = instance->window;
    d.x = d.y = 0;
    d.width = width;
    d.height = height;
    d.clipRect = {0, 0, uint16_t(height), uint16_t(width)};
    d.type = NPWindowTypeWindow;
    rc = funcs_.setwindow(&instance->npp, &d);
    bool replaced = GetWindowLongPtrW(instance->window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(instance->procedure);
    Report("setwindow " + instance->name + " " + std::to_string(rc) + (replaced ? " procedure-replaced" : " procedure-kept"));
  } else {
    g_liveInstances.erase(&instance->npp);
  }
  instances_.push_back(std::move(instance));
  return true;
}

bool Browser::Close(const std::string& name) {
  for (auto it = instances_.begin(); it != instances_.end(); ++it) {
    Instance& instance = **it;
    if (instance.name != name) continue;
    if (instance.created) {
      NPSavedData* saved = nullptr;
      NPError rc = funcs_.destroy(&instance.npp, &saved);
      g_liveInstances.erase(&instance.npp);
      if (saved) {
        TakeBack(saved->buf, "saved data buffer");
        TakeBack(saved, "saved data");
      }
      bool restored = GetWindowLongPtrW(instance.window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(instance.procedure);
      Report("destroy " + name + " " + std::to_string(rc) + (restored ? " procedure-restored" : " procedure-not-restored"));
      if (!restored) Fail("the window procedure of " + name + " was not given back");
    }
    DestroyWindow(instance.window);
    instances_.erase(it);
    return true;
  }
  Fail("no instance named " + name);
  return true;
}

bool Browser::Resize(std::istringstream& args) {
  std::string name;
  int width = 0, height = 0;
  if (!(args >> name >> width >> height) || width <= 0 || height <= 0) return false;
  Instance* instance = Find(name);
  if (!instance) return true;
  RECT r;
  GetWindowRect(instance->window, &r);
  POINT at{r.left, r.top};
  ScreenToClient(top_, &at);
  MoveWindow(instance->window, at.x, at.y, width, height, TRUE);
  if (instance->created) {
    instance->descriptor.width = width;
    instance->descriptor.height = height;
    instance->descriptor.clipRect = {0, 0, uint16_t(height), uint16_t(width)};
    NPError rc = funcs_.setwindow(&instance->npp, &instance->descriptor);
    Report("setwindow " + name + " " + std::to_string(rc));
  }
  return true;
}

// The size of the plug-in's window inside the instance window (its first
// child), once it matches the instance window or the wait ends.
void Browser::ViewerSize(const std::string& name) {
  Instance* instance = Find(name);
  if (!instance) return;
  RECT outer, inner = {};
  GetClientRect(instance->window, &outer);
  HWND child = nullptr;
  PumpUntil([&] {
    child = GetWindow(instance->window, GW_CHILD);
    if (child) GetClientRect(child, &inner);
    return child && inner.right == outer.right && inner.bottom == outer.bottom;
  }, kSettleLimitMs);
  if (!child) {
    Report("viewer-size " + name + " none");
    return;
  }
  Report("viewer-size " + name + " " + std::to_string(inner.right) + " " + std::to_string(inner.bottom));
}

void Browser::ScriptableIid(const std::string& name) {
  Instance* instance = Find(name);
  if (!instance || !instance->created) return;
  void* value = nullptr;
  NPError rc = funcs_.getvalue(&instance->npp, NPPVpluginScriptableIID, &value);
  std::string line = "scriptable-iid " + name + " " + std::to_string(rc);
  if (rc == NPERR_NO_ERROR && value) {
    if (!g_allocations.count(value)) {
      Fail("scriptable interface identifier not allocated with memalloc");
    } else {
      bool same = HeapSize(GetProcessHeap(), 0, value) == sizeof(GUID) &&
                  std::memcmp(value, &kExpectedScriptableIid, sizeof(GUID)) == 0;
      line += same ? " expected" : " wrong";
      BrowserMemFree(value);
    }
  }
  Report(line);
}

void Browser::ScriptableInstance(const std::string& name) {
  Instance* instance = Find(name);
  if (!instance || !instance->created) return;
  void* value = nullptr;
  NPError rc = funcs_.getvalue(&instance->npp, NPPVpluginScriptableInstance, &value);
  Report("scriptable-instance " + name + " " + std::to_string(rc) + (value ? " object" : " none"));
}

bool Browser::Run(std::istream& page) {
  std::string line;
  int number = 0;
  while (std::getline(page, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream args(line);
    std::string word;
    if (!(args >> word) || word[0] == '#') continue;
    bool ok = true;
    std::string name;
    if (word == "page") {
      std::string url;
      ok = bool(args >> url);
      if (ok) Report("page " + url);
    } else if (word == "embed") {
      ok = Embed(args);
    } else if (word == "wait") {
      DWORD ms = 0;
      ok = bool(args >> ms);
      if (ok) PumpUntil([] { return false; }, ms);
    } else if (word == "resize") {
      ok = Resize(args);
    } else if (word == "close") {
      ok = bool(args >> name) && Close(name);
    } else if (word == "viewer-size") {
      if ((ok = bool(args >> name))) ViewerSize(name);
    } else if (word == "scriptable-iid") {
      if ((ok = bool(args >> name))) ScriptableIid(name);
    } else if (word == "scriptable-instance") {
      if ((ok = bool(args >> name))) ScriptableInstance(name);
    } else {
      ok = false;
    }
    if (!ok) {
      Report("page error at line " + std::to_string(number));
      return false;
    }
    Pump();
  }
  return true;
}

// The browsers' order: every instance destroyed, then the library shut down.
void Browser::Shutdown() {
  while (!instances_.empty()) Close(instances_.front()->name);
  if (initialised_) {
    auto shutdown = Entry<NP_ShutdownFunc>(plugin_, "NP_Shutdown");
    Report("shutdown " + std::to_string(shutdown()));
  }
  if (!g_allocations.empty()) Fail(std::to_string(g_allocations.size()) + " browser allocations never freed");
}

}  // namespace

// test_browser <page file> <report file>
// Exit codes: 0 the page ran without a failure, 1 bad arguments or page,
// 2 the plug-in was not found or not loaded, 3 failures (see the report).
int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 1;
  g_report = _wfopen(argv[2], L"wb");
  if (!g_report) return 1;
  std::ifstream page(argv[1]);
  if (!page) {
    Report("page file not readable");
    return 1;
  }
  std::wstring path = FindRegisteredPlugin();
  if (path.empty()) {
    Report("plugin not registered");
    return 2;
  }
  std::string mime = VersionMimeType(path);
  Report("version-mime " + mime);
  if (mime != kMimeType) return 2;
  Library library(path);
  if (!library.get()) {
    Report("plugin not loaded");
    return 2;
  }
  RegisterClasses();
  HWND top = CreateWindowW(kHostClass, L"Test browser", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                           1000, 700, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!top) {
    Report("no browser window, error " + std::to_string(GetLastError()));
    return 1;
  }
  int result = 0;
  {
    Browser browser(library.get(), top);
    if (!browser.Start())
      result = 2;
    else if (!browser.Run(page))
      result = 1;
    browser.Shutdown();
  }
  DestroyWindow(top);
  if (result == 0 && g_failures) result = 3;
  Report("exit " + std::to_string(result));
  std::fclose(g_report);
  return result;
}

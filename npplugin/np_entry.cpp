// The library's NPAPI exports and the instance functions given to the
// browser.
#include <windows.h>

#include <cstring>
#include <new>
#include <string>

#include "npplugin/npapi.h"
#include "npplugin/plugin_window.h"
#include "viewer/viscard/lumiscope.h"

// The viewer core's common application-data folder, for code of the viewer
// that runs in the browser's process.
extern "C" {
// Written only by PrepareProcess, and only when the folder's path and its terminator fit in 260
// characters; a longer path leaves the array empty.
__declspec(dllexport) wchar_t str_common_app_data[260] = L"";
}

namespace {

// The browser's table as NP_Initialize copied it. It is zeroed until then, so before
// initialization, or for entries the browser left out, the Browser* wrappers below return null or
// NPERR_GENERIC_ERROR instead of calling.
NPBrowserFuncs g_browser = {};
HMODULE g_module = nullptr;

// pdata holds the PluginWindow that NewInstance made, or null after DestroyInstance or a failed
// SetWindow; every caller below checks for null before using it.
PluginWindow* WindowOf(NPP instance) { return static_cast<PluginWindow*>(instance->pdata); }

// The MIME type, mode and embed arguments are ignored. Every instance starts as a PluginWindow
// with no native window, which comes with the first SetWindow.
NPError NewInstance(NPMIMEType, NPP instance, uint16_t, int16_t, char**, char**, NPSavedData*) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  auto* window = new (std::nothrow) PluginWindow(instance);
  if (!window) return NPERR_OUT_OF_MEMORY_ERROR;
  instance->pdata = window;
  return NPERR_NO_ERROR;
}

NPError DestroyInstance(NPP instance, NPSavedData**) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  // The native window is closed before the object is deleted, and pdata is cleared so later calls
  // on this instance find no window.
  if (PluginWindow* window = WindowOf(instance)) {
    window->CloseWindow();
    delete window;
    instance->pdata = nullptr;
  }
  return NPERR_NO_ERROR;
}

NPError SetWindow(NPP instance, NPWindow* descriptor) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  if (!descriptor) return NPERR_GENERIC_ERROR;
  PluginWindow* window = WindowOf(instance);
  if (!window) return NPERR_GENERIC_ERROR;
  // Opens only on the first descriptor that carries a window handle; later calls, and calls with a
  // null handle, go straight to OnSetWindow.
  if (!window->IsOpen() && descriptor->window) {
    if (!window->OpenInWindow(descriptor)) {
      // After a failed open the instance has no PluginWindow, so every later call on it returns an
      // error or does nothing.
      delete window;
      instance->pdata = nullptr;
      return NPERR_MODULE_LOAD_FAILED_ERROR;
    }
  }
  return window->OnSetWindow(descriptor);
}

NPError NewStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable, uint16_t* stype) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  PluginWindow* window = WindowOf(instance);
  return window ? window->OnNewStream(type, stream, seekable, stype) : NPERR_GENERIC_ERROR;
}

NPError DestroyStream(NPP instance, NPStream* stream, NPReason reason) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  PluginWindow* window = WindowOf(instance);
  return window ? window->OnDestroyStream(stream, reason) : NPERR_GENERIC_ERROR;
}

void StreamAsFile(NPP instance, NPStream* stream, const char* fileName) {
  if (instance && WindowOf(instance)) WindowOf(instance)->OnStreamAsFile(stream, fileName);
}

int32_t WriteReady(NPP instance, NPStream* stream) {
  // With no window the stream is accepted and dropped: WriteReady reports room for 0x0FFFFFFF
  // bytes, and Write reports the whole length as taken.
  if (!instance || !WindowOf(instance)) return 0x0FFFFFFF;
  return WindowOf(instance)->OnWriteReady(stream);
}

int32_t Write(NPP instance, NPStream* stream, int32_t offset, int32_t length, void* buffer) {
  if (!instance || !WindowOf(instance)) return length;
  return WindowOf(instance)->OnWrite(stream, offset, length, buffer);
}

void Print(NPP instance, NPPrint* print) {
  if (instance && WindowOf(instance)) WindowOf(instance)->OnPrint(print);
}

int16_t HandleEvent(NPP instance, void* event) {
  // Zero tells the browser the event was not handled.
  if (!instance || !WindowOf(instance)) return 0;
  return WindowOf(instance)->OnHandleEvent(event);
}

void UrlNotify(NPP instance, const char* url, NPReason reason, void* notifyData) {
  if (instance && WindowOf(instance)) WindowOf(instance)->OnUrlNotify(url, reason, notifyData);
}

NPError GetValue(NPP instance, NPPVariable variable, void* value) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  PluginWindow* window = WindowOf(instance);
  return window ? window->OnGetValue(variable, value) : NPERR_GENERIC_ERROR;
}

NPError SetValue(NPP instance, NPNVariable variable, void* value) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  PluginWindow* window = WindowOf(instance);
  return window ? window->OnSetValue(variable, value) : NPERR_GENERIC_ERROR;
}

// What the library sets up for the process on the browser's first call
// rather than at load: the folder look-up and the loading of a library
// below are not to be done while the loader holds its lock.
void PrepareProcess() {
  // The body runs once per process, on the first NP_Initialize that passes its checks; later
  // initializations only replace the browser table.
  static bool done = false;
  if (done) return;
  done = true;
  std::wstring appData = Lumiscope::Dirs::GetLocalSettingsAppDataDir();
  // size() + 1 also copies the terminator, so a 40-character path takes 41 wide characters.
  if (appData.size() < 260) std::memcpy(str_common_app_data, appData.c_str(), (appData.size() + 1) * sizeof(wchar_t));
  // Loaded for good: the viewer's worker threads and posted events may
  // still run into our code after a browser has let the library go.
  HMODULE pinned = nullptr;
  // FROM_ADDRESS finds the module that contains PrepareProcess, which is this library; PIN keeps
  // it loaded until the process ends, whatever FreeLibrary calls follow.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&PrepareProcess), &pinned);
}

}  // namespace

HMODULE PluginModule() { return g_module; }

// Returns null when the browser gave no allocator or NP_Initialize has not run yet.
void* BrowserMemAlloc(uint32_t size) { return g_browser.memalloc ? g_browser.memalloc(size) : nullptr; }

NPError BrowserGetValue(NPP instance, NPNVariable variable, void* value) {
  return g_browser.getvalue ? g_browser.getvalue(instance, variable, value) : NPERR_GENERIC_ERROR;
}

NPError BrowserGetUrl(NPP instance, const char* url, const char* target) {
  return g_browser.geturl ? g_browser.geturl(instance, url, target) : NPERR_GENERIC_ERROR;
}

extern "C" {

// Only the function entries are filled; the size field keeps the browser's value, and javaClass is
// left untouched.
__declspec(dllexport) NPError WINAPI NP_GetEntryPoints(NPPluginFuncs* table) {
  if (!table) return NPERR_INVALID_FUNCTABLE_ERROR;
  table->version = 0x0010;
  table->newp = NewInstance;
  table->destroy = DestroyInstance;
  table->setwindow = SetWindow;
  table->newstream = NewStream;
  table->destroystream = DestroyStream;
  table->asfile = StreamAsFile;
  table->writeready = WriteReady;
  table->write = Write;
  table->print = Print;
  table->event = HandleEvent;
  table->urlnotify = UrlNotify;
  table->getvalue = GetValue;
  table->setvalue = SetValue;
  return NPERR_NO_ERROR;
}

__declspec(dllexport) NPError WINAPI NP_Initialize(NPBrowserFuncs* table) {
  if (!table) return NPERR_INVALID_FUNCTABLE_ERROR;
  // The high byte is the major version, and any major version above zero is refused: 0x0013
  // passes, while 0x0100 does not.
  if ((table->version >> 8) > 0) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  if (table->size < kMinimumBrowserTableSize) return NPERR_INVALID_FUNCTABLE_ERROR;
  // Only the entries the browser's table holds: an older browser's shorter
  // table ends before ours does.
  NPBrowserFuncs copy = {};
  size_t bytes = table->size < sizeof(copy) ? table->size : sizeof(copy);
  std::memcpy(&copy, table, bytes);
  // The two Java entries are cleared in the stored copy, whatever the browser passed.
  copy.getJavaEnv = nullptr;
  copy.getJavaPeer = nullptr;
  g_browser = copy;
  PrepareProcess();
  return NPERR_NO_ERROR;
}

__declspec(dllexport) NPError WINAPI NP_Shutdown() { return NPERR_NO_ERROR; }

// On attach this only records the module and gives it to the viewer core's API manager; the folder
// look-up and pinning wait for PrepareProcess. Thread attach and detach notifications are switched
// off, since nothing here uses them.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = module;
    Lumiscope::ApiManager::SetModuleInstance(module);
    DisableThreadLibraryCalls(module);
  } else if (reason == DLL_PROCESS_DETACH) {
    // Once PrepareProcess has pinned the library, this branch runs only as the process ends.
    Lumiscope::ApiManager::DestroyApi();
  }
  return TRUE;
}

}  // extern "C"

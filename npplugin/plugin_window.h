// One plug-in instance: the viewer core's control shown in the browser's
// window for the element.
#pragma once
#include <windows.h>

#include "npplugin/npapi.h"
#include "viewer/viscard/lumiscope.h"

class CLumiscopeControl;

class nsPluginInstanceBase {
 public:
  virtual ~nsPluginInstanceBase() = default;
  virtual bool OpenInWindow(NPWindow* window) = 0;
  virtual void CloseWindow() = 0;
  virtual bool IsOpen() = 0;
  virtual NPError OnSetWindow(NPWindow* window) { return NPERR_NO_ERROR; }
  virtual NPError OnNewStream(NPMIMEType type, NPStream* stream, NPBool seekable, uint16_t* stype) {
    return NPERR_NO_ERROR;
  }
  virtual NPError OnDestroyStream(NPStream* stream, NPReason reason) { return NPERR_NO_ERROR; }
  virtual void OnStreamAsFile(NPStream* stream, const char* fileName) {}
  virtual int32_t OnWriteReady(NPStream* stream) { return 0x0FFFFFFF; }
  // The data is accepted and dropped: content comes through the page.
  virtual int32_t OnWrite(NPStream* stream, int32_t offset, int32_t length, void* buffer) { return length; }
  virtual void OnPrint(NPPrint* print) {}
  virtual int16_t OnHandleEvent(void* event) { return 0; }
  virtual void OnUrlNotify(const char* url, NPReason reason, void* notifyData) {}
  virtual NPError OnGetValue(NPPVariable variable, void* value) { return NPERR_NO_ERROR; }
  virtual NPError OnSetValue(NPNVariable variable, void* value) { return NPERR_NO_ERROR; }
};

class PluginWindow : public nsPluginInstanceBase {
 public:
  explicit PluginWindow(NPP instance) : instance_(instance) {}
  ~PluginWindow() override;
  PluginWindow(const PluginWindow&) = delete;
  PluginWindow& operator=(const PluginWindow&) = delete;

  bool OpenInWindow(NPWindow* window) override;
  void CloseWindow() override;
  bool IsOpen() override { return initialised_; }
  NPError OnGetValue(NPPVariable variable, void* value) override;

  Lumiscope::Control& control() { return control_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);
  NPError ScriptableInstance(void* value);

  NPP instance_;
  bool initialised_ = false;
  HWND window_ = nullptr;
  Lumiscope::Control control_;
  // The browser window's own procedure, per instance: each element of a
  // page has its own window and must get its own procedure back.
  WNDPROC savedProc_ = nullptr;
  // Made on the browser's first request; this instance holds one reference.
  CLumiscopeControl* scriptable_ = nullptr;
};

// The browser's functions that the library calls (from NP_Initialize);
// they fail when the browser did not offer them.
void* BrowserMemAlloc(uint32_t size);
NPError BrowserGetValue(NPP instance, NPNVariable variable, void* value);
NPError BrowserGetUrl(NPP instance, const char* url, const char* target);
// The library's own module.
HMODULE PluginModule();

// The scriptable interface's identifier, as the browser receives it.
extern const GUID kScriptableInterfaceId;

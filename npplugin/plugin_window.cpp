#include "npplugin/plugin_window.h"

#include <cstring>

// {FE70364F-532B-41FE-96ED-4429A2676BC8}
const GUID kScriptableInterfaceId = {0xFE70364F, 0x532B, 0x41FE, {0x96, 0xED, 0x44, 0x29, 0xA2, 0x67, 0x6B, 0xC8}};

PluginWindow::~PluginWindow() {
  if (initialised_) CloseWindow();
}

bool PluginWindow::OpenInWindow(NPWindow* window) {
  if (!window || !window->window) return false;
  HWND hwnd = static_cast<HWND>(window->window);
  if (!IsWindow(hwnd)) return false;
  window_ = hwnd;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  savedProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PluginWindow::WindowProc)));
  if (!control_.Open(hwnd)) {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(savedProc_));
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    savedProc_ = nullptr;
    window_ = nullptr;
    return false;
  }
  ShowWindow(hwnd, SW_SHOW);
  initialised_ = true;
  return true;
}

void PluginWindow::CloseWindow() {
  // The viewer first: its frame follows the window through a subclass whose
  // removal re-installs the procedure it found (ours), so putting the
  // browser's back before that would be undone.
  control_.Close();
  if (window_ && IsWindow(window_)) {
    if (savedProc_) SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(savedProc_));
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  }
  savedProc_ = nullptr;
  window_ = nullptr;
  initialised_ = false;
}

NPError PluginWindow::OnGetValue(NPPVariable variable, void* value) {
  switch (variable) {
    case NPPVpluginScriptableIID: {
      if (!value) return NPERR_GENERIC_ERROR;
      void* copy = BrowserMemAlloc(sizeof(GUID));
      if (!copy) return NPERR_OUT_OF_MEMORY_ERROR;
      std::memcpy(copy, &kScriptableInterfaceId, sizeof(GUID));
      *static_cast<void**>(value) = copy;
      return NPERR_NO_ERROR;
    }
    case NPPVpluginScriptableInstance:
      // The scriptable object is not built yet: the browser gets no object
      // rather than one that cannot do what it promises.
      return NPERR_GENERIC_ERROR;
    default:
      return NPERR_NO_ERROR;
  }
}

LRESULT CALLBACK PluginWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE: {
      auto* self = reinterpret_cast<PluginWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (self) {
        if (Lumiscope::MainWindow* main = self->control_.GetMainWindow())
          main->GetWidget()->SetGeometry(0, 0, LOWORD(lParam), HIWORD(lParam));
      }
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

#include "npplugin/plugin_window.h"

#include <cstring>
#include <string>

#include "npplugin/lumiscope_control.h"

// {FE70364F-532B-41FE-96ED-4429A2676BC8}
const GUID kScriptableInterfaceId = {0xFE70364F, 0x532B, 0x41FE, {0x96, 0xED, 0x44, 0x29, 0xA2, 0x67, 0x6B, 0xC8}};

namespace {

const size_t kInstallerCommandMax = 520;

// The browser lacks the scriptable interface's type information: it gets
// the installer package that carries it. Started and left to itself.
void StartInstaller() {
  // Once per process, however often a page asks: each request would start
  // another hidden process otherwise.
  static LONG started = 0;
  if (InterlockedExchange(&started, 1) != 0) return;
  std::wstring command = L"\"" + Lumiscope::Dirs::GetProcessExe() + L"\" \"" + Lumiscope::Dirs::GetModuleDir() +
                         L"\\npLumiscope.xpi\"";
  if (command.size() > kInstallerCommandMax) return;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process = {};
  if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE,
                     CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace

PluginWindow::~PluginWindow() {
  if (initialised_) CloseWindow();
  if (scriptable_) {
    // Scripts may hold the object longer than the instance lives.
    scriptable_->Detach();
    scriptable_->Release();
    scriptable_ = nullptr;
  }
}

NPError PluginWindow::ScriptableInstance(void* value) {
  if (!value) return NPERR_GENERIC_ERROR;
  if (scriptable_ && !scriptable_->interfaceQueried()) StartInstaller();
  if (!scriptable_) {
    scriptable_ = CLumiscopeControl::Create(&control_, instance_);
    if (!scriptable_) return NPERR_OUT_OF_MEMORY_ERROR;
    scriptable_->AddRef();
  }
  scriptable_->AddRef();
  *static_cast<nsISupports**>(value) = static_cast<LumiscopeControl*>(scriptable_);
  return NPERR_NO_ERROR;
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
      return ScriptableInstance(value);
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

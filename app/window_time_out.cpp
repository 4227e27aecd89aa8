#include "app/window_time_out.h"

#include <cwchar>

#include "app/globals.h"
#include "app/log.h"

namespace {
// Per thread, as a hook is: a message box of a worker thread is timed by a
// hook of that thread. Plain values, so no thread-local object needs a destructor.
thread_local HHOOK t_hook = nullptr;
thread_local int t_scopes = 0;

const UINT_PTR kTimerId = 0x7E55;

// A window that waits for an answer has a button to give it; one without
// (the download's progress) asks nothing and is left to its owner.
bool AsksForAnswer(HWND window) {
  for (int id : {IDOK, IDCANCEL, IDYES, IDNO, IDRETRY, IDABORT, IDIGNORE})
    if (GetDlgItem(window, id)) return true;
  return false;
}

void CALLBACK EndUnansweredWindow(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  if (!AsksForAnswer(window)) return;
  wchar_t caption[256] = L"";
  GetWindowTextW(window, caption, 256);
  LogLineW(L"!!! The window \"%s\" had no answer within %u seconds and closed itself\n", caption,
           kUnattendedWindowMs / 1000);
  EndDialog(window, IDCANCEL);
}

// Dialogs and message boxes are of the dialog class; top-level ones only, as
// a dialog's pages end with it.
LRESULT CALLBACK WatchCreatedWindows(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    HWND window = reinterpret_cast<HWND>(wParam);
    const CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
    wchar_t name[16];
    if (!(create->style & WS_CHILD) && GetClassNameW(window, name, 16) && wcscmp(name, L"#32770") == 0)
      SetTimer(window, kTimerId, kUnattendedWindowMs, EndUnansweredWindow);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
}  // namespace

UnattendedWindowTimeOut::UnattendedWindowTimeOut() {
  if (GuiMode) return;
  if (t_scopes == 0) {
    t_hook = SetWindowsHookExW(WH_CBT, WatchCreatedWindows, nullptr, GetCurrentThreadId());
    if (!t_hook) {
      LogLineW(L"!!! Windows of this run cannot be timed (%s); a window may wait for an answer\n",
               SystemErrorString(GetLastError()).c_str());
      return;
    }
  }
  ++t_scopes;
  counted_ = true;
}

UnattendedWindowTimeOut::~UnattendedWindowTimeOut() {
  if (!counted_ || --t_scopes > 0) return;
  UnhookWindowsHookEx(t_hook);
  t_hook = nullptr;
}

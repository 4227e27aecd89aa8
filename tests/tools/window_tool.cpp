// Drives tessary.exe's main window from outside for scripts that take
// pictures of it: window_tool <command> [arguments]. Prints what it finds on
// the standard output; exit code 0 when done, 1 when the window or control
// was not there in time, 2 on bad use.
//   wait-lists <rows>        until the Plugins and Modules lists hold <rows> rows and the busy state is over
//   rect <class> [<title>]   the screen rectangle of a visible top-level window: "left top width height"
//   tab <index>              clicks a tab of the main window
//   row <list id> <text>     clicks the row of a list whose first cell is <text>
//   command <id>             posts a menu command to the main window
//   close                    asks the main window to close
//   hold <class> <events>    shows a top-level window of the class that, asked to close, sets the event
//                            "<events>.asked" and closes only once "<events>.go" is set (a program that
//                            takes its time to close); ends when it has closed
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "tests/e2e/remote_controls.h"

namespace {
const int kComboId = 1101, kTabId = 1102, kModuleListId = 1103, kPluginListId = 1104;

HWND WaitForTop(const wchar_t* className, const wchar_t* title, DWORD timeoutMs = 30000) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND w = FindWindowW(className, title);
    if (w && IsWindowVisible(w)) return w;
    if (GetTickCount() - start > timeoutMs) return nullptr;
    Sleep(50);
  }
}

HANDLE g_goEvent = nullptr, g_askedEvent = nullptr;

LRESULT CALLBACK HoldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    SetEvent(g_askedEvent);
    WaitForSingleObject(g_goEvent, 60000);
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wParam, lParam);
}

int Hold(const wchar_t* className, const std::wstring& events) {
  g_askedEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, (events + L".asked").c_str());
  g_goEvent = OpenEventW(SYNCHRONIZE, FALSE, (events + L".go").c_str());
  if (!g_askedEvent || !g_goEvent) return 2;
  WNDCLASSW wc = {};
  wc.lpfnWndProc = HoldProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = className;
  if (!RegisterClassW(&wc)) return 1;
  if (!CreateWindowW(className, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, wc.hInstance, nullptr))
    return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

LRESULT Rows(HWND list) { return list ? SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) : 0; }
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring command = argv[1];
  if (command == L"rect" && argc >= 3) {
    HWND w = WaitForTop(argv[2], argc >= 4 ? argv[3] : nullptr);
    if (!w) return 1;
    RECT r;
    GetWindowRect(w, &r);
    wprintf(L"%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
  }
  // press <dialog title> <button id>: a dialog of the program, answered.
  if (command == L"press" && argc >= 4) {
    HWND dialog = WaitForTop(L"#32770", argv[2]);
    return dialog && PostMessageW(dialog, WM_COMMAND, _wtoi(argv[3]), 0) ? 0 : 1;
  }
  if (command == L"hold" && argc >= 4) return Hold(argv[2], argv[3]);
  HWND main = WaitForTop(L"Tessary", nullptr);
  if (!main) return 1;
  if (command == L"wait-lists" && argc >= 3) {
    LRESULT wanted = _wtoi(argv[2]);
    HWND combo = FindChildById(main, kComboId);
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 60000) {
      LRESULT rows = Rows(FindChildById(main, kModuleListId)) + Rows(FindChildById(main, kPluginListId));
      if (rows == wanted && IsWindowEnabled(combo)) return 0;
      Sleep(100);
    }
    return 1;
  }
  if (command == L"tab" && argc >= 3) return ClickTab(FindChildById(main, kTabId), _wtoi(argv[2])) ? 0 : 1;
  if (command == L"row" && argc >= 4) {
    HWND list = FindChildById(main, _wtoi(argv[2]));
    int row = list ? FindListRow(list, argv[3]) : -1;
    return row >= 0 && DoubleClickListRow(list, row) ? 0 : 1;
  }
  if (command == L"command" && argc >= 3) return PostMessageW(main, WM_COMMAND, _wtoi(argv[2]), 0) ? 0 : 1;
  if (command == L"close") return PostMessageW(main, WM_CLOSE, 0, 0) ? 0 : 1;
  return 2;
}

#include "ui/main_window.h"

#include <cstdio>

#include "app/folders.h"
#include "app/globals.h"
#include "app/progress.h"
#include "plugins/products.h"
#include "resources/resource_ids.h"

const wchar_t kMainClassName[] = L"Tessary";

namespace {
void SaveWindowPlacement(HWND window) {
  WINDOWPLACEMENT wp = {};
  wp.length = sizeof wp;
  if (!GetWindowPlacement(window, &wp)) return;
  const RECT& r = wp.rcNormalPosition;
  Settings.WriteInt(L"WindowPosX", r.left);
  Settings.WriteInt(L"WindowPosY", r.top);
  Settings.WriteInt(L"WindowSizeX", r.right - r.left);
  Settings.WriteInt(L"WindowSizeY", r.bottom - r.top);
  Settings.WriteInt(L"WindowMaximized", wp.showCmd == SW_SHOWMAXIMIZED ? 1 : 0);
}
}  // namespace

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDM_EXIT:
          PostMessageW(window, WM_CLOSE, 0, 0);
          return 0;
        case IDM_HELP_CONTENTS:
          OpenHelpFile(window);
          return 0;
      }
      break;
    case WM_DESTROY:
      SaveWindowPlacement(window);
      if (MainWindow == window) MainWindow = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void OpenMainWindow(const RECT& work, int showCommand) {
  int x = Settings.ReadInt(L"WindowPosX", CW_USEDEFAULT);
  int y = Settings.ReadInt(L"WindowPosY", CW_USEDEFAULT);
  int maximized = Settings.ReadInt(L"WindowMaximized", 0);
  int width = Settings.ReadInt(L"WindowSizeX", 700);
  int height = Settings.ReadInt(L"WindowSizeY", 550);
  if (x == CW_USEDEFAULT || x < work.left || x > work.right - 10) x = CW_USEDEFAULT;
  if (y == CW_USEDEFAULT || y < work.top || y > work.bottom - 10) y = CW_USEDEFAULT;
  // CW_USEDEFAULT in y only counts together with x.
  if (x == CW_USEDEFAULT) y = CW_USEDEFAULT;

  ForgetProgressControls();
  MainWindow = CreateWindowExW(0, kMainClassName, L"Tessary", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x,
                               y == CW_USEDEFAULT ? 0 : y, width, height, nullptr, nullptr, Instance, nullptr);
  if (!MainWindow) {
    PostQuitMessage(0);
    return;
  }
  wchar_t title[kPathChars + 16];
  _snwprintf(title, kPathChars + 15, L"Tessary - %s", CurrentPluginsPath() ? CurrentPluginsPath() : L"");
  title[kPathChars + 15] = 0;
  SetWindowTextW(MainWindow, title);
  ShowWindow(MainWindow, showCommand);
  if (maximized) ShowWindow(MainWindow, SW_MAXIMIZE);
}

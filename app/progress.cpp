/*
 * Builds and drives the progress window of an unattended run. ProgressWindowProc publishes the
 * window as BatchWindow on WM_CREATE and creates the status text, bar and detail text, whose
 * handles live in file statics. The setters do nothing once those controls are forgotten on
 * WM_DESTROY. PumpMessages keeps the window responsive during long work, and the Cancel command
 * only raises DownloadCancelRequested.
 */
#include "app/progress.h"

#include <commctrl.h>

#include "app/folders.h"
#include "app/globals.h"
#include "app/run_outcome.h"

const wchar_t kBatchClassName[] = L"TessaryBatch";
volatile bool DownloadCancelRequested = false;

namespace {
HWND g_status = nullptr;
HWND g_bar = nullptr;
HWND g_detail = nullptr;
int g_lastPosition = 0;
HFONT g_font = nullptr;
ProgressHook g_helpHook = nullptr;
ProgressHook g_settingsHook = nullptr;
}  // namespace

HFONT StatusFont() {
  // The font is created once and kept for the process. When the system's status font cannot be
  // obtained, the stock GUI font is used.
  if (!g_font) {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
      g_font = CreateFontIndirectW(&metrics.lfStatusFont);
    if (!g_font) g_font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }
  return g_font;
}

void SetProgressHelpHook(ProgressHook showFileList) { g_helpHook = showFileList; }
void SetProgressSettingsHook(ProgressHook openSettings) { g_settingsHook = openSettings; }

void CreateProgressControls(HWND parent) {
  HFONT font = StatusFont();
  g_status = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_CENTER, 4, 4, 308, 20, parent,
                             nullptr, Instance, nullptr);
  g_bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 4, 50, 308, 24, parent, nullptr,
                          Instance, nullptr);
  g_detail = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_CENTER, 4, 84, 308, 20, parent,
                             nullptr, Instance, nullptr);
  for (HWND w : {g_status, g_bar, g_detail})
    if (w) SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  g_lastPosition = 0;
}

void ForgetProgressControls() {
  g_status = g_bar = g_detail = nullptr;
  g_lastPosition = 0;
}

HWND CreateProgressWindow(const RECT& work, int showCommand) {
  // The window is centred horizontally, 200 pixels above the work area's bottom: a work area from
  // 0,0 to 1920,1040 puts the 320 by 160 window at 800,840.
  int x = work.left + (work.right - work.left - 320) / 2;
  int y = work.bottom - 200;
  HWND w = CreateWindowExW(0, kBatchClassName, L"Vantrel Tessary Internet Update", WS_POPUP | WS_CAPTION, x, y,
                           320, 160, nullptr, nullptr, Instance, nullptr);
  // Unless verbose, the window stays hidden and serves only as owner and message target.
  if (w) ShowWindow(w, VerboseMode ? showCommand : SW_HIDE);
  return w;
}

void SetProgressStatus(const wchar_t* text) {
  if (g_status && IsWindow(g_status)) SetWindowTextW(g_status, text);
}

void SetProgressDetail(const wchar_t* text) {
  if (g_detail && IsWindow(g_detail)) SetWindowTextW(g_detail, text);
}

void SetProgressPosition(int position) {
  // Repeated positions send nothing. g_lastPosition starts at 0 for each new bar, matching the
  // bar's initial position.
  if (!g_bar || !IsWindow(g_bar) || position == g_lastPosition) return;
  SendMessageW(g_bar, PBM_SETPOS, position, 0);
  g_lastPosition = position;
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Keep the quit for the main loop.
      PostQuitMessage((int)msg.wParam);
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

LRESULT CALLBACK ProgressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      BatchWindow = window;
      CreateProgressControls(window);
      return 0;
    case WM_DESTROY:
      if (BatchWindow == window) BatchWindow = nullptr;
      ForgetProgressControls();
      // In a command-line run, this quit, carrying the run's exit code, is what ends the message
      // loop.
      if (!GuiMode) PostQuitMessage(RunOutcome());
      return 0;
    case WM_HELP:
      // The help hook gets the foreground window. The help file opens only when no hook is set or
      // the hook returns false.
      if (!(g_helpHook && g_helpHook(GetForegroundWindow()))) OpenHelpFile(window);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == kProgressCancelId) {
        // lParam is the Cancel button, disabled so the request is made only once. Nothing in this
        // window clears the flag.
        EnableWindow(reinterpret_cast<HWND>(lParam), FALSE);
        DownloadCancelRequested = true;
        return 0;
      }
      if (LOWORD(wParam) == kProgressSettingsId) {
        if (g_settingsHook) g_settingsHook(window);
        return 0;
      }
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The progress window of unattended runs ("TessaryBatch") and the progress
// display operations that long-running commands call. Main thread only.
#pragma once
#include <windows.h>

extern const wchar_t kBatchClassName[];

LRESULT CALLBACK ProgressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Creates the window centred near the bottom of the work area; shown only when verbose.
HWND CreateProgressWindow(const RECT& workArea, int showCommand);
// Creates the status line, progress bar and detail line in `parent`.
void CreateProgressControls(HWND parent);
// Forget the controls (before the main window opens its own progress window).
void ForgetProgressControls();

void SetProgressStatus(const wchar_t* text);
void SetProgressDetail(const wchar_t* text);
// Sends the position (0-100) only when it differs from the last one sent.
void SetProgressPosition(int position);
// Dispatches every waiting message of this thread's queue, then returns.
void PumpMessages();

// Buttons that a download adds to the progress window.
enum ProgressButtonId { kProgressCancelId = 1001, kProgressSettingsId = 1002 };
// Set when the user pressed Cancel; read by the downloader.
extern volatile bool DownloadCancelRequested;
// Hooks for later subsystems: the file list dialog and the settings dialog.
using ProgressHook = bool (*)(HWND owner);
void SetProgressHelpHook(ProgressHook showFileList);   // returns true when it showed a list
void SetProgressSettingsHook(ProgressHook openSettings);
// The status font of the controls.
HFONT StatusFont();

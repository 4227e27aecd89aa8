// The interactive main window (class "Tessary").
#pragma once
#include <windows.h>

extern const wchar_t kMainClassName[];

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Reads the window settings, creates and shows the main window.
void OpenMainWindow(const RECT& workArea, int showCommand);

// The interactive main window (class "Tessary"): the product combo box and
// logo, the Modules, Plugins, File Formats and Log tabs, the menu, and the
// probe of the current plug-ins source on a worker thread.
#pragma once
#include <windows.h>

extern const wchar_t kMainClassName[];

// Private messages of the main window. The probe thread hands its work to the
// UI thread through them (SendMessage: it waits until the UI thread is done).
enum MainWindowMessage : UINT {
  kAddLogTextMessage = WM_APP + 1,   // lParam: const wchar_t*
  kAddRecordMessage = WM_APP + 2,    // lParam: PluginRecord*
  kBeginBusyMessage = WM_APP + 3,
  kEndBusyMessage = WM_APP + 4,
  kRedrawFormatMessage = WM_APP + 5,  // lParam: FileTypeRecord*
  kAddIconMessage = WM_APP + 6,       // lParam: HICON; returns the image index
};

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Program set-up of interactive runs, before discovery: the log sink.
void PrepareMainWindowLog();
// Program set-up of interactive runs, after discovery: image list, view
// settings and the plug-ins path.
void SetUpMainWindowState();
// Program teardown of interactive runs: the view settings, the image list and
// the font.
void TearDownMainWindowState();
// True when the window was closed while a plug-in kept the probe thread from
// ever returning: the records must then not be destroyed.
bool ProbeAbandoned();

// Reads the window settings, creates and shows the main window, fills the
// product combo box and starts the probe.
void OpenMainWindow(const RECT& workArea, int showCommand);
// The run's command line, for an Internet Update that restarts the program.
void SetMainWindowCommandLine(const wchar_t* commandLine);

void FillProductCombo();
int SelectProductByPath();
void RefreshPluginView();
void ShowTab(int tab, bool selectInControl);
void BeginBusy();
void EndBusy();

// Side flags of AnchorChild.
enum AnchorSide : unsigned {
  kAnchorLeft = 1,
  kAnchorTop = 2,
  kAnchorRight = 4,
  kAnchorBottom = 8,
  kAnchorMoveHorizontally = 0x10,
  kAnchorMoveVertically = 0x20,
};
// Places the child relative to the reference window's client rectangle.
void AnchorChild(HWND reference, HWND child, unsigned sides, int margin);

// What every program that drives the viewer in a window needs: the host
// window, the message pump that lets the viewer's posted events arrive, and
// a watcher of "fileOpened(bool)".
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "viewer/toolkit/object.h"

// A visible top-level window whose client area is width x height.
HWND CreateViewerHost(const wchar_t* title, int clientWidth, int clientHeight);
// Runs the thread's messages until `done` holds or the time is up; false on
// time-out.
bool PumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs);

// Records the last "fileOpened(bool)" of the object it watches.
class OpenWatcher : public toolkit::Object {
 public:
  explicit OpenWatcher(toolkit::Object* control);
  void onOpened(bool ok);
  bool done = false, success = false;
};

// The address of the tests' fault server (tests/servers/fault_server.py),
// "http://127.0.0.1:N/", from the state folder beside the test programs'
// folder; empty when it is not running.
std::wstring FaultServerBase();
// GETs base + path and reads the answer as a number; -1 on failure.
long long FaultServerNumber(const std::wstring& base, const std::wstring& path);

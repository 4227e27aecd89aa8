// Nobody may be there to answer a window of an unattended run, and while one
// waits the single-instance lock keeps every later run out. While a scope of
// this kind lives, every dialog and message box with a button that its thread
// opens ends itself after kUnattendedWindowMs as if dismissed without a choice
// (the box or dialog returns IDCANCEL; a dialog's own controls are not read)
// and says so in the log. A dialog without a button (the download's progress)
// asks nothing and is left alone, and so are interactive runs: their user is
// there.
#pragma once
#include <windows.h>

constexpr UINT kUnattendedWindowMs = 60000;

class UnattendedWindowTimeOut {
public:
  UnattendedWindowTimeOut();
  ~UnattendedWindowTimeOut();
  UnattendedWindowTimeOut(const UnattendedWindowTimeOut&) = delete;
  UnattendedWindowTimeOut& operator=(const UnattendedWindowTimeOut&) = delete;

private:
  bool counted_ = false;
};

// The Update Settings dialog (110): a product's automatic-update switch and
// interval, the time of its last update check, the update site's address
// with a test, and the rollback of its last installation. Main thread only.
#pragma once
#include <windows.h>

#include <cstdint>

// The interval choices of the dialog, in list order.
struct IntervalChoice {
  const wchar_t* text;
  uint32_t days;
};
extern const IntervalChoice kIntervalChoices[10];
// The choice shown for a stored interval: its day count, 15 as two weeks,
// anything else (above 30 read as 30) as a month.
int IntervalChoiceFor(uint32_t days);

// Opens the dialog for the current product; without one, an unattended run
// uses the only discovered product and an interactive run does nothing.
// True when a rollback was done in it (the plug-in view is then stale).
bool OpenUpdateSettings();
// As OpenUpdateSettings, for the progress window's Settings button.
bool OpenUpdateSettingsFrom(HWND owner);

// Registry values used directly, not through the settings store: the time of
// the last update check per product, each product's automatic-check schedule,
// and the check code of its last install script.
#pragma once
#include <windows.h>

// Stamps "Software\Vantrel\Tessary\LastUpdate\<productName>" (8 bytes of
// FILETIME, UTC) under the machine root, then the user root. The product whose
// key name is exactly "Meridel" is also stamped under the value "MR".
void WriteLastUpdate(const wchar_t* productName, const wchar_t* keyName, const FILETIME& when);
// Reads the stamp, user root first; false when absent or not exactly 8 bytes.
bool ReadLastUpdate(const wchar_t* productName, FILETIME* when);

// The "Update" sub-key of a product's key: Interval (days) and Enable, both
// REG_DWORD. Read machine then user (the user's pair wins); present only when
// both values are REG_DWORD.
bool ReadUpdateSchedule(const wchar_t* productKeyPath, DWORD* intervalDays, DWORD* enabled);
// The pair under one root alone.
bool ReadUpdateScheduleFrom(HKEY root, const wchar_t* productKeyPath, DWORD* intervalDays, DWORD* enabled);
void WriteUpdateSchedule(const wchar_t* productKeyPath, DWORD intervalDays, DWORD enabled);

// "ScriptCRC" (narrow text of eight characters) under the user root only.
void WriteScriptCrc(const wchar_t* productKeyPath, const char* checkCode);

// "tessary.log" and the message helpers every subsystem uses. The log is open
// only during an unattended run or a menu-started update; writes are no-ops
// otherwise. Main thread only, except ExceptionText.
#pragma once
#include <windows.h>

#include <cstdio>
#include <string>

// Rewrites the log, carrying over the tail (at most 100,000 bytes) of the
// earlier one from its first run header, then writes this run's header.
void OpenLog();
void CloseLog();
bool IsLogOpen();
// Path of the open log (empty when closed).
std::wstring LogPath();

// Formats into 1,024 characters (longer lines are cut) and appends when open.
void LogLine(const char* format, ...);
void LogLineW(const wchar_t* format, ...);
// As LogLineW, to an open text file; nothing when `file` is null.
void FileLineW(FILE* file, const wchar_t* format, ...);

// Message box owned by the progress window, else the main window. Its text is
// logged ("!!!" before an error's or a warning's), and in an unattended run it
// ends itself unanswered after a while (app/window_time_out.h).
int ShowMessage(const wchar_t* caption, const wchar_t* text, UINT style);
// The same with its owner given.
int ShowMessageOwned(HWND owner, const wchar_t* caption, const wchar_t* text, UINT style);
void ShowError(const wchar_t* text);
// The system's text for an error code, on one line. The caller frees it
// with LocalFree; null when the system has no text.
wchar_t* SystemErrorText(DWORD code);
std::wstring SystemErrorString(DWORD code);
// "Exception 0x%X"; safe on any thread.
std::wstring ExceptionText(DWORD code);
// Name of the plug-in being served, for the dummy-call trace (set by the host API).
void SetServedPluginName(const wchar_t* name);
// Traces a call of an unimplemented host API method into the Log tab.
void ReportDummyCall(const char* unit, int line, const char* note = nullptr);
// Adds a line to the main window's Log tab; in interactive runs lines given
// before the window exists are shown once it does. Nothing in unattended runs.
void AddLogLine(const wchar_t* text);
// Creates or truncates the file and writes the text unchanged.
bool WriteTextFile(const wchar_t* path, const char* text);

// The main window installs the sink that shows lines in its Log tab.
using LogTabSink = void (*)(const wchar_t* text);
void SetLogTabSink(LogTabSink sink);

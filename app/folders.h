// Where the program writes its own files, and the resources it writes out.
#pragma once
#include <windows.h>

#include <cstddef>

// ProgramFolder when writable; else TempFolder when writable (and allowed);
// else ProgramFolder as the last resort when `lastResortAllowed`. False for none.
bool ChooseWritableFolder(bool lastResortAllowed, wchar_t* folder, size_t capacityChars);
// Creates and deletes "TessaryCheck.exe" in the folder.
bool IsWritableFolder(const wchar_t* folder);
bool IsWindowsVistaOrLater();
// Writes the program's resource `name` of type "EXE" byte for byte to `path`.
bool WriteResourceToFile(const wchar_t* name, const wchar_t* path);
// Writes "tessary.chm" and opens it in the HTML Help viewer owned by `owner`.
void OpenHelpFile(HWND owner);
// Writes "tessary.chm" and starts "hh" on it (the `help` command word).
void ShowHelpFromCommandLine();

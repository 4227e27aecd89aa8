/*
 * Finds a folder the program can write to by creating and deleting a probe file, writes embedded
 * EXE resources out to disk, and opens the help file written that way. Both help paths build on
 * ChooseWritableFolder.
 */
#include "app/folders.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "app/globals.h"
#include "app/log.h"
#include "common/paths.h"
#include "common/wstring.h"

bool IsWritableFolder(const wchar_t* folder) {
  std::wstring path = JoinPath(folder, L"TessaryCheck.exe");
  // Opening for writing truncates any file already there under the probe name, and that file is
  // deleted afterwards.
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) {
    LogLineW(L"[WriteableCheck] Can't write to folder \"%s\"\n", folder);
    return false;
  }
  fclose(f);
  if (!DeleteFileW(path.c_str())) {
    LogLineW(L"[WriteableCheck] Can't delete files from folder \"%s\"\n", folder);
    return false;
  }
  return true;
}

bool IsWindowsVistaOrLater() {
  // GetVersionEx lies to unmanifested programs; the major version is enough here.
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(&info)) return false;
#pragma GCC diagnostic pop
  return info.dwMajorVersion >= 6;
}

bool ChooseWritableFolder(bool lastResortAllowed, wchar_t* folder, size_t capacityChars) {
  auto give = [&](const wchar_t* f) {
    // At most capacityChars - 1 characters are copied and the copy is always terminated, so
    // capacityChars must be at least 1.
    wcsncpy(folder, f, capacityChars - 1);
    folder[capacityChars - 1] = 0;
    return true;
  };
  if (IsWritableFolder(ProgramFolder)) return give(ProgramFolder);
  // Before Vista and without the last resort, the temporary folder is not tried: major version 5
  // with an unwritable program folder returns false.
  if (!lastResortAllowed && !IsWindowsVistaOrLater()) return false;
  if (IsWritableFolder(TempFolder)) return give(TempFolder);
  if (lastResortAllowed) return give(ProgramFolder);
  return false;
}

bool WriteResourceToFile(const wchar_t* name, const wchar_t* path) {
  HRSRC info = FindResourceW(Instance, name, L"EXE");
  if (!info) return false;
  HGLOBAL loaded = LoadResource(Instance, info);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  DWORD size = SizeofResource(Instance, info);
  // A resource that is missing, or cannot be loaded or locked, gives false before any file is
  // created.
  if (!data) return false;
  FILE* f = _wfopen(path, L"wb");
  if (!f) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

namespace {
// Writes the help file; its path on success, else shows the error box.
bool WriteHelpFile(std::wstring* path) {
  wchar_t folder[kPathChars];
  // With the last resort allowed, the choice always succeeds, so its result needs no check.
  ChooseWritableFolder(true, folder, kPathChars);
  *path = JoinPath(folder, L"tessary.chm");
  if (WriteResourceToFile(L"IU_CHELP", path->c_str())) return true;
  ShowError((L"Cannot create " + *path + L".").c_str());
  return false;
}

typedef HWND(WINAPI* HtmlHelpFn)(HWND, LPCWSTR, UINT, DWORD_PTR);
}  // namespace

void ShowHelpFromCommandLine() {
  std::wstring path;
  if (!WriteHelpFile(&path)) return;
  std::wstring cmd = L"hh " + path;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into its command buffer, hence the mutable string. Both handles are
  // closed at once, so the viewer runs on without being waited for.
  if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

void OpenHelpFile(HWND owner) {
  std::wstring path;
  if (!WriteHelpFile(&path)) return;
  // The HTML Help control is loaded only when help is asked for.
  HMODULE hhctrl = LoadLibraryW(L"hhctrl.ocx");
  if (!hhctrl) return;
  auto htmlHelp = reinterpret_cast<HtmlHelpFn>(reinterpret_cast<void*>(GetProcAddress(hhctrl, "HtmlHelpW")));
  const UINT kDisplayTopic = 0;  // HH_DISPLAY_TOPIC
  if (htmlHelp) htmlHelp(owner, path.c_str(), kDisplayTopic, 0);
  // The viewer window lives on in the control; the library stays loaded.
}

#include "common/protected_folder.h"

#include <windows.h>
#include <sddl.h>

#include <cwchar>

#include "common/handles.h"

namespace {
// Only the system and administrators, nothing inherited from the parent.
const wchar_t kProtectedAcl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
const int kNameAttempts = 100;

// The Windows folder's "Temp", with a trailing backslash; empty when unknown.
std::wstring SystemTemp() {
  wchar_t windows[MAX_PATH];
  UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::wstring();
  std::wstring base = windows;
  if (base.back() != L'\\') base += L'\\';
  return base + L"Temp\\";
}

// Calls `visit` with the full path (trailing backslash) of each folder under
// the Windows folder's "Temp" whose name begins with `prefix` and a dot;
// links and junctions are skipped.
template <typename Visit>
void ForEachProtectedFolder(const wchar_t* prefix, Visit visit) {
  std::wstring base = SystemTemp();
  if (base.empty()) return;
  WIN32_FIND_DATAW data;
  FindHandle find(FindFirstFileW((base + prefix + L".*").c_str(), &data));
  if (!find) return;
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      visit(base + data.cFileName + L"\\");
  } while (FindNextFileW(find.get(), &data));
}
}  // namespace

void RestrictLibrarySearch() {
  using SetDefault = BOOL(WINAPI*)(DWORD);
  // Present from Windows 8 on (and on updated Windows 7): looked up, so that
  // the program still starts where it is missing.
  auto setDefault = reinterpret_cast<SetDefault>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");
}

bool CreateProtectedFolder(const wchar_t* prefix, std::wstring* path) {
  path->clear();
  std::wstring base = SystemTemp();
  if (base.empty() || base.size() + wcslen(prefix) + 64 > MAX_PATH) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedAcl, SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  for (int attempt = 0; attempt < kNameAttempts && path->empty(); ++attempt) {
    wchar_t name[64];
    _snwprintf(name, 64, L".%lu.%llx", GetCurrentProcessId(), (unsigned long long)now.QuadPart + (unsigned)attempt);
    name[63] = 0;
    std::wstring candidate = base + prefix + name;
    if (CreateDirectoryW(candidate.c_str(), &attributes)) *path = candidate + L"\\";
    else if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  LocalFree(descriptor);
  return !path->empty();
}

bool ProtectedFoldersLeft(const wchar_t* prefix) {
  bool left = false;
  ForEachProtectedFolder(prefix, [&](const std::wstring&) { left = true; });
  return left;
}

void RemoveProtectedFolders(const wchar_t* prefix, const wchar_t* name) {
  ForEachProtectedFolder(prefix, [&](const std::wstring& folder) {
    // Held without sharing its deletion: it cannot be renamed or replaced by
    // a junction until it is let go.
    FileHandle held(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!held || !GetFileInformationByHandle(held.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return;
    DeleteFileW((folder + name).c_str());
    held.reset();
    RemoveDirectoryW(folder.c_str());
  });
}

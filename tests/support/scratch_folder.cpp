/*
 * Test file-system helpers. ScratchFolder creates a fresh folder under the temp path and keeps
 * path_ ending in a backslash, so Write and Read just append a relative path; the destructor
 * deletes the whole tree. The free functions read whole files, move prepared items out of a link
 * pool, locate the plugins folder next to the test executable, and give Everyone full access to a
 * path.
 */
#include "tests/support/scratch_folder.h"

#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

#include "common/tree_walk.h"

ScratchFolder::ScratchFolder() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // Counts constructions in this process, so two folders made in the same tick still differ.
  static unsigned counter = 0;
  // Process ids come again soon under Wine, and a folder that held a link
  // to a folder cannot be removed there: the time keeps names apart.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  wchar_t name[80];
  // Process 1234 making its third folder gets "tessary-test-1234-3-<tick in hex>\". The trailing
  // backslash is why relative paths append directly.
  _snwprintf(name, 80, L"tessary-test-%lu-%u-%I64x\\", GetCurrentProcessId(), ++counter, now.QuadPart);
  name[79] = 0;
  path_ = std::wstring(temp) + name;
  // Clears any leftover tree with the same name before creating the folder.
  DeleteTree(path_);
  CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { DeleteTree(path_); }

std::wstring ScratchFolder::Write(const std::wstring& relative, const std::string& content) const {
  std::wstring full = path_ + relative;
  // Creates each intermediate folder: "a\b\c.txt" creates path_ + "a", then path_ + "a\b".
  // Starting at path_.size() skips the scratch folder's own separators. Only backslashes are
  // treated as separators.
  for (size_t i = path_.size(); i < full.size(); ++i)
    if (full[i] == L'\\') CreateDirectoryW(full.substr(0, i).c_str(), nullptr);
  // CREATE_ALWAYS truncates an existing file. If opening fails, the path is still returned but no
  // file is written.
  HANDLE f = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  if (f != INVALID_HANDLE_VALUE) {
    // Empty content leaves a zero-length file.
    if (!content.empty()) WriteFile(f, content.data(), (DWORD)content.size(), &written, nullptr);
    CloseHandle(f);
  }
  return full;
}

std::string ScratchFolder::Read(const std::wstring& relative) const { return ReadFileBytes(path_ + relative); }

std::string ReadFileBytes(const std::wstring& path) {
  std::string bytes;
  // These sharing flags let the file be read while another handle has it open for writing or
  // deletion.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  // A file that cannot be opened yields an empty string, the same as an empty file.
  if (f == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got) bytes.append(buffer, got);
  CloseHandle(f);
  return bytes;
}

void DeleteTree(const std::wstring& folder) { RemoveFolderTree(folder); }

bool PlaceFromPool(const wchar_t* kind, const std::wstring& destination) {
  // The pool path is a literal joined to "Z:", with forward slashes turned into backslashes.
  std::wstring pool = L"Z:" TESSARY_LINK_POOL;
  for (wchar_t& c : pool)
    if (c == L'/') c = L'\\';
  // Tries kind1 through kind24. A successful move takes that item out of the pool, so each item is
  // placed once; the result is false when every move fails.
  for (int n = 1; n <= 24; ++n) {
    std::wstring item = pool + L"\\" + kind + std::to_wstring(n);
    if (MoveFileW(item.c_str(), destination.c_str())) return true;
  }
  return false;
}

std::wstring TestPluginFolder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  // If the path has no backslash, npos + 1 wraps to 0 and the result is just "plugins\".
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"plugins\\";
}

DWORD OpenToEveryone(const std::wstring& path) {
  PSECURITY_DESCRIPTOR open = nullptr;
  // The SDDL string is a DACL with one allow ACE granting file-all access to World (Everyone),
  // inherited by files and subfolders.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open, nullptr))
    return GetLastError();
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  DWORD error = GetSecurityDescriptorDacl(open, &present, &dacl, &defaulted) ? ERROR_SUCCESS : GetLastError();
  // SetNamedSecurityInfoW takes a non-const name, so a copy is passed.
  std::wstring name = path;
  if (error == ERROR_SUCCESS)
    error = SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
  // dacl points inside the descriptor, so the descriptor is freed only after the DACL has been
  // applied.
  LocalFree(open);
  return error;
}

#include "common/files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "app/log.h"
#include "common/handles.h"
#include "common/paths.h"
#include "common/text_case.h"
#include "common/tree_walk.h"
#include "common/wstring.h"

bool PathExists(const wchar_t* path) {
  return path && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool FolderExists(const wchar_t* path) {
  if (!path || !*path) return false;
  std::wstring p(path);
  // FindFirstFile does not list "C:\" or "dir\": ask for the attributes instead.
  if (p.back() == L'\\' || p.back() == L'/') {
    DWORD a = GetFileAttributesW(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  }
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(path, &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateFolder(const wchar_t* path) {
  if (CreateDirectoryW(path, nullptr)) return true;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    DWORD a = GetFileAttributesW(path);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return true;
    LogLineW(L"Folder \"%s\" not created\n", path);
    LogLine(";A file holds that name\n");
    return false;
  }
  LogLineW(L"Folder \"%s\" not created\n", path);
  LogLineW(L";%s\n", SystemErrorString(error).c_str());
  return false;
}

bool RemoveEmptyFolderTree(const wchar_t* folder) {
  std::wstring base(folder);
  if (!base.empty() && base.back() == L'\\') base.pop_back();
  bool empty = true;
  std::vector<FolderItem> items;
  ListFolder(base, &items);
  for (const FolderItem& item : items) {
    if (item.IsLink()) {
      empty = false;  // never entered, so never known to be empty
    } else if (item.IsFolder()) {
      if (item.name[0] == L'.') continue;  // hidden trees are not counted
      if (!RemoveEmptyFolderTree(JoinPath(base, item.name).c_str())) empty = false;
    } else {
      empty = false;
    }
  }
  if (!empty) return false;
  RemoveDirectoryW(folder);
  return true;
}

std::wstring FullPath(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  DWORD chars = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (!chars) return std::wstring();
  std::wstring full(chars, L'\0');
  chars = GetFullPathNameW(path.c_str(), chars, &full[0], nullptr);
  if (!chars || chars >= full.size()) return std::wstring();
  full.resize(chars);
  // "C:\" keeps its backslash; any other folder is named without one.
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return full;
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return SameFileName(a, b); }

std::wstring PathKey(const std::wstring& path) { return FileNameUpper(FullPath(path)); }

bool IsInsideFolder(const std::wstring& path, const std::wstring& folder, bool orSame) {
  std::wstring p = FullPath(path), f = FullPath(folder);
  if (p.empty() || f.empty() || p.size() < f.size() || !SamePath(p.substr(0, f.size()), f)) return false;
  if (p.size() == f.size()) return orSame;
  if (f.back() != L'\\' && p[f.size()] != L'\\') return false;  // "C:\ab" is not inside "C:\a"
  for (size_t end = f.size() + 1; end <= p.size(); ++end) {
    if (end < p.size() && p[end] != L'\\') continue;
    DWORD attributes = GetFileAttributesW(p.substr(0, end).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) break;  // the rest is still to be made
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  }
  return true;
}

unsigned long RegisterComServer(const wchar_t* path, bool registerIt) {
  std::wstring cmd = registerIt ? L"regsvr32.exe -s \"" : L"regsvr32.exe -s -u \"";
  cmd += path;
  cmd += L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return WAIT_FAILED;
  CloseHandle(pi.hThread);
  DWORD r = WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hProcess);
  return r;
}

unsigned long RegisterComServer(const char* path, bool registerIt) {
  return RegisterComServer(AnsiToWide(std::string(path)).c_str(), registerIt);
}

bool ReadWholeFile(const wchar_t* path, std::string& content) {
  content.clear();
  FileHandle f(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f.get(), &size) || size.QuadPart > 0x7FFFFFF0) return false;
  content.resize((size_t)size.QuadPart);
  size_t done = 0;
  while (done < content.size()) {
    DWORD got = 0;
    DWORD want = (DWORD)std::min<size_t>(content.size() - done, 1 << 24);
    if (!ReadFile(f.get(), &content[done], want, &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}

bool ReplaceFileContent(const wchar_t* path, const void* data, size_t size) {
  ReplacementFile file;
  return file.Create(path) && file.Write(data, size) && file.Commit();
}

namespace {
// Attributes a replaced file carries over; the others describe its storage.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
}  // namespace

bool ReplacementFile::Create(const wchar_t* target) {
  Discard();
  DWORD existing = GetFileAttributesW(target);
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY)) {
    LogLineW(L"\"%s\" is read-only; left as it was\n", target);
    return false;
  }
  attributes_ = existing == INVALID_FILE_ATTRIBUTES ? 0 : (existing & kKeptAttributes);
  // A name of its own per call, so that threads replacing "a" and "a.tmp~" at
  // the same time never meet.
  static std::atomic<unsigned> serial{0};
  wchar_t suffix[40];
  _snwprintf(suffix, 40, L".%lx-%x.tmp~", GetCurrentProcessId(), serial.fetch_add(1));
  suffix[39] = 0;
  target_ = target;
  temp_ = target_ + suffix;
  HANDLE h = CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         attributes_ ? attributes_ : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    temp_.clear();
    return false;
  }
  file_ = h;
  written_ = 0;
  return true;
}

bool ReplacementFile::Write(const void* data, size_t size) {
  if (!file_) return false;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    DWORD put = 0;
    DWORD want = (DWORD)std::min<size_t>(size - done, 1 << 24);
    if (!WriteFile(file_, p + done, want, &put, nullptr) || put == 0) {
      Discard();
      return false;
    }
    done += put;
  }
  written_ += size;
  return true;
}

bool ReplacementFile::Commit() {
  if (!file_) return false;
  bool closed = CloseHandle(file_) != FALSE;
  file_ = nullptr;
  // The rename is what makes the new content appear whole. No write-through:
  // it would flush the rename (an fsync of the whole file under Wine) but not
  // make the data itself any safer, and it made large restores half again as slow.
  if (!closed || !MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    Discard();
    return false;
  }
  // Some systems drop attributes given at creation on a rename; set them again.
  if (attributes_) SetFileAttributesW(target_.c_str(), attributes_);
  temp_.clear();
  return true;
}

void ReplacementFile::Discard() {
  if (file_) CloseHandle(file_);
  file_ = nullptr;
  if (!temp_.empty()) {
    SetFileAttributesW(temp_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temp_.c_str());
  }
  temp_.clear();
}

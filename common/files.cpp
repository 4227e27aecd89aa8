#include "common/files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "app/log.h"
#include "common/handles.h"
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
  if (CreateDirectoryW(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
  LogLineW(L"Folder \"%s\" not created\n", path);
  return false;
}

bool RemoveEmptyFolderTree(const wchar_t* folder) {
  std::wstring base(folder);
  if (!base.empty() && base.back() != L'\\') base += L'\\';
  bool empty = true;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((base + L"*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (fd.cFileName[0] == L'.') continue;  // ".", ".." and hidden trees
        if (!RemoveEmptyFolderTree((base + fd.cFileName).c_str())) empty = false;
      } else {
        empty = false;
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  if (!empty) return false;
  RemoveDirectoryW(folder);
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
  // A name of its own per call, so that threads replacing "a" and "a.tmp~" at
  // the same time never meet.
  static std::atomic<unsigned> serial{0};
  wchar_t suffix[40];
  _snwprintf(suffix, 40, L".%lx-%x.tmp~", GetCurrentProcessId(), serial.fetch_add(1));
  suffix[39] = 0;
  std::wstring temp = std::wstring(path) + suffix;
  {
    FileHandle f(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    if (!f) return false;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
      DWORD put = 0;
      DWORD want = (DWORD)std::min<size_t>(size - done, 1 << 24);
      if (!WriteFile(f.get(), p + done, want, &put, nullptr) || put == 0) {
        f.reset();
        DeleteFileW(temp.c_str());
        return false;
      }
      done += put;
    }
  }
  // The rename is what makes the new content appear whole. No write-through:
  // it would flush the rename (an fsync of the whole file under Wine) but not
  // make the data itself any safer, and it made large restores half again as slow.
  if (!MoveFileExW(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

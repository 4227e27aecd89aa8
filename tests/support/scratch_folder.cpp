#include "tests/support/scratch_folder.h"

#include <cstdio>

ScratchFolder::ScratchFolder() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  static unsigned counter = 0;
  wchar_t name[64];
  _snwprintf(name, 64, L"tessary-test-%lu-%u\\", GetCurrentProcessId(), ++counter);
  name[63] = 0;
  path_ = std::wstring(temp) + name;
  DeleteTree(path_);
  CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { DeleteTree(path_); }

std::wstring ScratchFolder::Write(const std::wstring& relative, const std::string& content) const {
  std::wstring full = path_ + relative;
  for (size_t i = path_.size(); i < full.size(); ++i)
    if (full[i] == L'\\') CreateDirectoryW(full.substr(0, i).c_str(), nullptr);
  HANDLE f = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  if (f != INVALID_HANDLE_VALUE) {
    if (!content.empty()) WriteFile(f, content.data(), (DWORD)content.size(), &written, nullptr);
    CloseHandle(f);
  }
  return full;
}

std::string ScratchFolder::Read(const std::wstring& relative) const {
  std::string content;
  HANDLE f = CreateFileW((path_ + relative).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return content;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got) content.append(buffer, got);
  CloseHandle(f);
  return content;
}

void DeleteTree(const std::wstring& folder) {
  std::wstring base = folder;
  if (!base.empty() && base.back() != L'\\') base += L'\\';
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((base + L"*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        DeleteTree(base + name);
      } else {
        SetFileAttributesW((base + name).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW((base + name).c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(folder.c_str());
}

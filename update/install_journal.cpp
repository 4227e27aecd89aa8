#include "update/install_journal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/files.h"

namespace {
constexpr int kEntryBytes = 1023;
const char kBeginMark[] = "!installing ";
const char kEndMark[] = "!installed";
}  // namespace

bool InstallJournal::Open(const std::wstring& path, bool append, DWORD* error) {
  Close();
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return false;
  }
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  if (append && size.QuadPart > 0) {
    // Keep everything up to the last complete line.
    LONGLONG end = size.QuadPart;
    LONGLONG keep = 0;
    char chunk[4096];
    for (LONGLONG pos = end; pos > 0 && keep == 0;) {
      LONGLONG start = pos > (LONGLONG)sizeof chunk ? pos - (LONGLONG)sizeof chunk : 0;
      LARGE_INTEGER at;
      at.QuadPart = start;
      DWORD got = 0;
      if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !ReadFile(h, chunk, (DWORD)(pos - start), &got, nullptr))
        break;
      for (DWORD i = got; i > 0; --i)
        if (chunk[i - 1] == '\n') {
          keep = start + i;
          break;
        }
      pos = start;
    }
    if (keep != end) {
      LARGE_INTEGER at;
      at.QuadPart = keep;
      SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
      SetEndOfFile(h);
    }
  }
  LARGE_INTEGER zero{};
  SetFilePointerEx(h, zero, nullptr, FILE_END);
  file_ = h;
  return true;
}

void InstallJournal::Close() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

bool InstallJournal::Write(const wchar_t* format, ...) {
  if (!IsOpen()) return false;
  wchar_t wide[1024];
  va_list args;
  va_start(args, format);
  _vsnwprintf(wide, 1024, format, args);
  va_end(args);
  wide[1023] = 0;
  char line[kEntryBytes + 8];
  int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, line, kEntryBytes + 1, nullptr, nullptr);
  if (n == 0) {
    // Too long for the buffer: take what fits.
    n = WideCharToMultiByte(CP_ACP, 0, wide, (int)wcslen(wide), line, kEntryBytes, nullptr, nullptr);
  } else {
    --n;  // the terminator
  }
  if (n > kEntryBytes) n = kEntryBytes;
  // An entry always ends its line, so a cut one never merges with the next.
  if (n == 0 || line[n - 1] != '\n') {
    if (n == kEntryBytes) --n;
    line[n++] = '\n';
  }
  DWORD put = 0;
  if (!WriteFile(file_, line, (DWORD)n, &put, nullptr) || put != (DWORD)n) return false;
  return FlushFileBuffers(file_) != FALSE;
}

bool InstallJournal::BeginInstallation(const std::wstring& stagingFolder) {
  return Write(L"%hs%s\n", kBeginMark, stagingFolder.c_str());
}

bool InstallJournal::EndInstallation() { return Write(L"%hs\n", kEndMark); }

bool JournalHasUnfinishedInstallation(const std::wstring& path) {
  std::string text;
  if (!ReadWholeFile(path.c_str(), text)) return false;
  bool open = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // a line cut short says nothing
    if (text.compare(pos, sizeof kBeginMark - 1, kBeginMark) == 0) open = true;
    else if (text.compare(pos, sizeof kEndMark - 1, kEndMark) == 0) open = false;
    pos = end + 1;
  }
  return open;
}

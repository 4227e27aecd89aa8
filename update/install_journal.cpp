#include "update/install_journal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/files.h"
#include "common/wstring.h"

namespace {
constexpr int kEntryBytes = 1023;
const char kBeginMark[] = "!installing ";
const char kEndMark[] = "!installed";
const char kRegistryValueMark[] = "!value ";

// A path as the saved-copy records compare it.
std::wstring PathKey(const std::wstring& path) {
  std::wstring key = FullPath(path);
  if (!key.empty()) CharUpperBuffW(&key[0], (DWORD)key.size());
  return key;
}

// The complete lines of a journal's text; a last line cut short by a crash
// is left out.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;
    visit(text.substr(pos, end - pos));
    pos = end + 1;
  }
}
}  // namespace

JournalEntry ParseJournalEntry(const std::string& line) {
  JournalEntry entry;
  std::string text = line;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) return entry;
  entry.kind = text[0];
  if ((entry.kind == '*' || entry.kind == '-' || entry.kind == '+') && text.size() > 1 && text.back() == '*') {
    text.pop_back();
    entry.comServer = true;
  }
  std::wstring rest = AnsiToWide(text.substr(1));
  size_t star = strchr("*-#$=", entry.kind) ? rest.find(L'*') : std::wstring::npos;
  entry.hasSecond = star != std::wstring::npos;
  entry.first = entry.hasSecond ? rest.substr(0, star) : rest;
  if (entry.hasSecond) entry.second = rest.substr(star + 1);
  return entry;
}

bool ParseRegistryValueMark(const std::string& line, std::wstring* value) {
  if (line.compare(0, sizeof kRegistryValueMark - 1, kRegistryValueMark) != 0) return false;
  std::string text = line.substr(sizeof kRegistryValueMark - 1);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  *value = AnsiToWide(text);
  return true;
}

void InstallJournal::Remember(const std::string& line) {
  JournalEntry entry = ParseJournalEntry(line);
  if (!entry.hasSecond) return;
  if (entry.kind == '*' || entry.kind == '-') savedCopies_[PathKey(entry.second)] = PathKey(entry.first);
  else if (entry.kind == '=') savedCopies_[PathKey(entry.second)] = std::wstring();
}

std::wstring InstallJournal::SavedCopyPath(const std::wstring& file, const std::wstring& proposed,
                                           bool* alreadySaved) const {
  *alreadySaved = false;
  std::wstring fileKey = PathKey(file), journalKey = PathKey(path_);
  std::wstring candidate = proposed;
  for (unsigned n = 1;; ++n) {
    std::wstring key = PathKey(candidate);
    if (key != journalKey) {
      auto it = savedCopies_.find(key);
      if (it == savedCopies_.end()) return candidate;
      if (!fileKey.empty() && it->second == fileKey) {
        *alreadySaved = true;
        return candidate;
      }
    }
    // Every name tried is either free or recorded, so this ends.
    candidate = proposed + L"." + std::to_wstring(n) + L"$";
  }
}

bool InstallJournal::Open(const std::wstring& path, bool append, DWORD* error) {
  Close();
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return false;
  }
  path_ = path;
  savedCopies_.clear();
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
  if (append) {
    std::string text;
    if (ReadWholeFile(path.c_str(), text))
      ForEachLine(text, [this](const std::string& line) { Remember(line); });
  }
  return true;
}

void InstallJournal::Close() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

namespace {
// An entry as the journal stores it: ANSI, at most kEntryBytes with its LF,
// always ending its line, so that a cut one never merges with the next.
std::string EncodeEntry(const wchar_t* wide) {
  char line[kEntryBytes + 8];
  int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, line, kEntryBytes + 1, nullptr, nullptr);
  if (n == 0) {
    // Too long for the buffer: take what fits.
    n = WideCharToMultiByte(CP_ACP, 0, wide, (int)wcslen(wide), line, kEntryBytes, nullptr, nullptr);
  } else {
    --n;  // the terminator
  }
  if (n > kEntryBytes) n = kEntryBytes;
  if (n == 0 || line[n - 1] != '\n') {
    if (n == kEntryBytes) --n;
    line[n++] = '\n';
  }
  return std::string(line, n);
}
}  // namespace

bool InstallJournal::Write(const wchar_t* format, ...) {
  if (!IsOpen()) return false;
  wchar_t wide[1024];
  va_list args;
  va_start(args, format);
  _vsnwprintf(wide, 1024, format, args);
  va_end(args);
  wide[1023] = 0;
  return WriteEntries({std::wstring(wide)});
}

bool InstallJournal::WriteEntries(const std::vector<std::wstring>& entries) {
  if (!IsOpen()) return false;
  if (entries.empty()) return true;
  std::string text;
  std::vector<size_t> ends;
  for (const std::wstring& entry : entries) {
    text += EncodeEntry(entry.substr(0, 1023).c_str());
    ends.push_back(text.size());
  }
  DWORD put = 0;
  if (!WriteFile(file_, text.data(), (DWORD)text.size(), &put, nullptr) || put != (DWORD)text.size()) return false;
  if (!FlushFileBuffers(file_)) return false;
  size_t start = 0;
  for (size_t end : ends) {
    Remember(text.substr(start, end - 1 - start));
    start = end;
  }
  return true;
}

bool InstallJournal::BeginInstallation(const std::wstring& stagingFolder,
                                       const std::vector<std::wstring>& registryValues) {
  if (!Write(L"%hs%s\n", kBeginMark, stagingFolder.c_str())) return false;
  for (const std::wstring& value : registryValues)
    if (!Write(L"%hs%s\n", kRegistryValueMark, value.c_str())) return false;
  return true;
}

bool InstallJournal::EndInstallation() { return Write(L"%hs\n", kEndMark); }

bool JournalHasUnfinishedInstallation(const std::wstring& path) {
  std::string text;
  if (!ReadWholeFile(path.c_str(), text)) return false;
  bool open = false;
  ForEachLine(text, [&open](const std::string& line) {
    if (line.compare(0, sizeof kBeginMark - 1, kBeginMark) == 0) open = true;
    else if (line.compare(0, sizeof kEndMark - 1, kEndMark) == 0) open = false;
  });
  return open;
}

/*
 * Keeps a journal of installation changes as one line per entry in a file. Open reopens or creates
 * it, drops a last line cut short, settles its encoding and replays every line through Remember to
 * rebuild two maps: which file each saved copy holds, and which saved copies are already described
 * by size and SHA-256. Write and WriteEntries encode new entries and put a "!saved" description
 * before the first entry naming a copy. They write a batch in one call and flush it, and only then
 * update the maps. SavedCopyPath uses those maps to choose a saved-copy name that no other file
 * has taken.
 */
#include "update/install_journal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/files.h"
#include "common/key_text.h"
#include "common/wstring.h"

namespace {
// Declared here because DescribeSavedCopy uses it before its definition further down.
bool EncodeEntry(const wchar_t* wide, bool utf8, std::string* line);
// Upper limit for one stored entry in bytes, counting its LF; Write also caps the formatted text
// at this many characters.
constexpr int kEntryBytes = 2047;
// The first line of a journal whose entries are UTF-8; older readers pass
// over it like every line beginning with "!". Without it, entries are ANSI.
const char kUtf8Mark[] = "!utf-8\n";
const char kBeginMark[] = "!installing ";
const char kEndMark[] = "!installed";
const char kRegistryValueMark[] = "!value ";
// Followed by "<size> <hex digest> <saved copy path>".
const char kSavedCopyMark[] = "!saved ";

// The complete lines of a journal's text; a last line cut short by a crash
// is left out.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // Example: "a\nb" visits only "a". Lines are passed without their LF, but a CR before it
    // stays.
    if (end == std::string::npos) break;
    visit(text.substr(pos, end - pos));
    pos = end + 1;
  }
}
// An empty input, or one MultiByteToWideChar rejects, gives n <= 0 and so an empty string.
std::wstring Decode(const std::string& text, bool utf8) {
  if (!utf8) return AnsiToWide(text);
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
  std::wstring wide(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &wide[0], n);
  return wide;
}
}  // namespace

bool JournalIsUtf8(const std::string& text) { return text.compare(0, sizeof kUtf8Mark - 1, kUtf8Mark) == 0; }

// Example: "-C:\a.dll*C:\bak\a.dll*" gives kind '-', comServer, first "C:\a.dll", second
// "C:\bak\a.dll". A '+' entry keeps any inner '*' in first, since only the kinds listed on the
// split line are split. An empty line returns a default entry.
JournalEntry ParseJournalEntry(const std::string& line, bool utf8) {
  JournalEntry entry;
  std::string text = line;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) return entry;
  entry.kind = text[0];
  if ((entry.kind == '*' || entry.kind == '-' || entry.kind == '+') && text.size() > 1 && text.back() == '*') {
    text.pop_back();
    entry.comServer = true;
  }
  std::wstring rest = Decode(text.substr(1), utf8);
  size_t star = strchr("*-#$=", entry.kind) ? rest.find(L'*') : std::wstring::npos;
  entry.hasSecond = star != std::wstring::npos;
  entry.first = entry.hasSecond ? rest.substr(0, star) : rest;
  if (entry.hasSecond) entry.second = rest.substr(star + 1);
  return entry;
}

bool ParseRegistryValueMark(const std::string& line, bool utf8, std::wstring* value) {
  if (line.compare(0, sizeof kRegistryValueMark - 1, kRegistryValueMark) != 0) return false;
  std::string text = line.substr(sizeof kRegistryValueMark - 1);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  *value = Decode(text, utf8);
  return true;
}

bool ParseSavedCopyMark(const std::string& line, bool utf8, std::wstring* path, SavedCopyRecord* record) {
  if (line.compare(0, sizeof kSavedCopyMark - 1, kSavedCopyMark) != 0) return false;
  std::string text = line.substr(sizeof kSavedCopyMark - 1);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  size_t blank = text.find(' ');
  // The size field must be 1 to 20 digits; the guard below rejects any value whose next digit
  // could overflow uint64_t.
  if (blank == 0 || blank == std::string::npos || blank > 20) return false;
  uint64_t size = 0;
  for (size_t i = 0; i < blank; ++i) {
    if (text[i] < '0' || text[i] > '9' || size > (UINT64_MAX - 9) / 10) return false;
    size = size * 10 + (uint64_t)(text[i] - '0');
  }
  const size_t hexChars = 2 * kSha256Bytes;
  // Requires the digest, a blank and at least one path character after the size.
  if (text.size() < blank + 1 + hexChars + 2 || text[blank + 1 + hexChars] != ' ') return false;
  if (!ParseHex(text.substr(blank + 1, hexChars).c_str(), record->digest.bytes, kSha256Bytes)) return false;
  record->size = size;
  *path = Decode(text.substr(blank + 2 + hexChars), utf8);
  return true;
}

// Returns true with an empty line when nothing needs describing: the entry names no saved copy, or
// the copy is already described in the journal. Otherwise it hashes the copy as it is on disk now.
// `entry` is an encoded line without its LF.
bool InstallJournal::DescribeSavedCopy(const std::string& entry, std::string* line) const {
  line->clear();
  JournalEntry e = ParseJournalEntry(entry, utf8_);
  if (!e.hasSecond || (e.kind != '*' && e.kind != '-' && e.kind != '=')) return true;
  if (described_.count(PathKey(e.second))) return true;
  SavedCopyRecord record;
  if (!Sha256OfFile(e.second.c_str(), &record.digest, &record.size)) {
    // Sha256OfFile may fail without setting an error; callers then still see one.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_READ_FAULT);
    return false;
  }
  std::wstring text = std::wstring(AnsiToWide(kSavedCopyMark)) + std::to_wstring(record.size) + L" " +
                      AnsiToWide(HexText(record.digest.bytes, kSha256Bytes)) + L" " + e.second + L"\n";
  return EncodeEntry(text.c_str(), utf8_, line);
}

// Takes one line without its LF. A later entry for the same saved copy replaces the earlier one.
void InstallJournal::Remember(const std::string& line) {
  std::wstring described;
  SavedCopyRecord record;
  if (ParseSavedCopyMark(line, utf8_, &described, &record)) {
    described_.insert(PathKey(described));
    return;
  }
  JournalEntry entry = ParseJournalEntry(line, utf8_);
  if (!entry.hasSecond) return;
  if (entry.kind == '*' || entry.kind == '-') savedCopies_[PathKey(entry.second)] = PathKey(entry.first);
  else if (entry.kind == '=') savedCopies_[PathKey(entry.second)] = std::wstring();
}

// Example: proposed "C:\bak\a.dll" already holds b.dll's copy, so "C:\bak\a.dll.1$" is tried next,
// then ".2$". Each try is built from `proposed`, not from the previous try. The journal's own path
// is always passed over.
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
  // Sharing only reading keeps other writers off the journal while it is open; without append an
  // existing journal is emptied.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return false;
  }
  path_ = path;
  savedCopies_.clear();
  described_.clear();
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  // Searches backwards in 4096-byte chunks for the last LF and cuts the file just after it. If
  // there is no LF, keep stays 0 and the file is emptied, so it is begun again with the UTF-8
  // mark.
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
  std::string text;
  if (append) ReadWholeFile(path.c_str(), text);
  // A journal goes on in the encoding it began with.
  utf8_ = text.empty() || JournalIsUtf8(text);
  if (text.empty()) {
    DWORD put = 0;
    if (!WriteFile(h, kUtf8Mark, sizeof kUtf8Mark - 1, &put, nullptr) || put != sizeof kUtf8Mark - 1) {
      // On failure the handle is closed, so IsOpen is false and later writes are refused.
      if (error) *error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
      Close();
      return false;
    }
  }
  // Replays the complete lines so the maps match what is on disk.
  ForEachLine(text, [this](const std::string& line) { Remember(line); });
  return true;
}

void InstallJournal::Close() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

namespace {
// An entry as the journal stores it: UTF-8 (or ANSI in a journal begun so),
// at most kEntryBytes with its LF, always ending its line. False when the
// entry cannot be stored whole: a path the journal could not name again
// (too long, or, in ANSI, outside the code page) must not be changed.
bool EncodeEntry(const wchar_t* wide, bool utf8, std::string* line) {
  // Example: a path of 1000 characters that each take three UTF-8 bytes needs 3000 bytes, over
  // kEntryBytes, and is refused with ERROR_FILENAME_EXCED_RANGE.
  line->clear();
  int chars = (int)wcslen(wide);
  if (chars == 0 || wide[chars - 1] != L'\n') {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  BOOL lossy = FALSE;
  // The lossy flag is passed only for the code page, because CP_UTF8 does not accept one;
  // WC_ERR_INVALID_CHARS makes unpaired surrogates fail instead.
  int n = chars > kEntryBytes ? 0
          : utf8 ? WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, chars, nullptr, 0, nullptr, nullptr)
                 : WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, chars, nullptr, 0, nullptr, &lossy);
  if (n <= 0 || n > kEntryBytes || lossy) {
    SetLastError(n > kEntryBytes || chars > kEntryBytes ? ERROR_FILENAME_EXCED_RANGE : ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  line->resize(n);
  if (utf8) WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, chars, &(*line)[0], n, nullptr, nullptr);
  else WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, chars, &(*line)[0], n, nullptr, nullptr);
  return true;
}
}  // namespace

// Checks only by UTF-8 rules; the entry must end in LF.
bool JournalCanName(const std::wstring& entry) {
  std::string line;
  return EncodeEntry(entry.c_str(), true, &line);
}

bool InstallJournal::Write(const wchar_t* format, ...) {
  if (!IsOpen()) return false;
  wchar_t wide[kEntryBytes + 2];
  va_list args;
  va_start(args, format);
  // A result over kEntryBytes characters is negative or equals the count, and both cases are
  // refused below.
  int n = _vsnwprintf(wide, kEntryBytes + 1, format, args);
  va_end(args);
  if (n < 0 || n > kEntryBytes) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  // _vsnwprintf leaves no terminator when the output fills the count.
  wide[n] = 0;
  return WriteEntries({std::wstring(wide)});
}

// If any entry cannot be encoded or its copy hashed, nothing is written. The batch goes out in one
// WriteFile and one flush, and the maps are updated only afterwards, so they never get ahead of
// the disk.
bool InstallJournal::WriteEntries(const std::vector<std::wstring>& entries) {
  if (!IsOpen()) return false;
  if (entries.empty()) return true;
  std::string text;
  std::vector<size_t> ends;
  std::set<std::wstring> described;
  for (const std::wstring& entry : entries) {
    std::string line, description;
    if (!EncodeEntry(entry.c_str(), utf8_, &line)) return false;
    // A saved copy is described once, before the first entry that names it.
    if (!DescribeSavedCopy(line.substr(0, line.size() - 1), &description)) return false;
    if (!description.empty()) {
      std::wstring saved;
      SavedCopyRecord record;
      ParseSavedCopyMark(description.substr(0, description.size() - 1), utf8_, &saved, &record);
      // described_ changes only after the write, so this set keeps a copy named twice in one batch
      // to one description.
      if (described.insert(PathKey(saved)).second) {
        text += description;
        ends.push_back(text.size());
      }
    }
    text += line;
    ends.push_back(text.size());
  }
  DWORD put = 0;
  if (!WriteFile(file_, text.data(), (DWORD)text.size(), &put, nullptr) || put != (DWORD)text.size()) return false;
  if (!FlushFileBuffers(file_)) return false;
  size_t start = 0;
  for (size_t end : ends) {
    // end - 1 leaves out the LF, as Open's replay does.
    Remember(text.substr(start, end - 1 - start));
    start = end;
  }
  return true;
}

bool InstallJournal::BeginInstallation(const std::wstring& stagingFolder,
                                       const std::vector<std::wstring>& registryValues) {
  // The begin mark and each registry value go out as separate writes, each one flushed.
  if (!Write(L"%hs%s\n", kBeginMark, stagingFolder.c_str())) return false;
  for (const std::wstring& value : registryValues)
    if (!Write(L"%hs%s\n", kRegistryValueMark, value.c_str())) return false;
  return true;
}

bool InstallJournal::EndInstallation() { return Write(L"%hs\n", kEndMark); }

// The last begin or end mark decides: "!installing A", "!installed", "!installing B" gives true.
// An unreadable file or one with no marks gives false.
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

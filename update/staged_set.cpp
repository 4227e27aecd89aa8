/*
 * Holds the staged set as a map from upper-cased relative path to size, CRC-32 and optional
 * SHA-256, plus every folder above those files, and converts it to and from line-per-file UTF-8
 * text. Parse rebuilds the map through Add and accepts only a whole text: a wrong header, a line
 * without its LF or any malformed line leaves the set empty. Reading is capped in size, and
 * writing replaces the file atomically. CheckStagedContent reads a file once to get its size, its
 * CRC-32 and, where one is listed, its SHA-256.
 */
#include "update/staged_set.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "common/crc32.h"

#include "common/files.h"
#include "common/handles.h"
#include "common/key_text.h"
#include "common/text_case.h"
#include "update/install_files.h"

namespace {
const char kHeader[] = "TessaryStagedSet 1\n";
constexpr uint64_t kMostBytes = 64ull << 20;

std::string Utf8(const std::wstring& wide) {
  // The size query uses WC_ERR_INVALID_CHARS, so a name with invalid UTF-16 gives 0 and an empty
  // text.
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), (int)wide.size(), nullptr, 0, nullptr,
                              nullptr);
  std::string text(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &text[0], n, nullptr, nullptr);
  return text;
}

bool Wide(const std::string& text, std::wstring* wide) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), nullptr, 0);
  if (n <= 0) return false;
  wide->assign(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &(*wide)[0], n);
  return true;
}

bool ParseNumber(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t n = 0;
  for (char c : text) {
    // Any further digit is refused once n exceeds (2^64-1-9)/10, so n*10+9 never wraps; values
    // near the top of the range, such as 2^64-1 itself, are refused along with it.
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return false;
    n = n * 10 + (uint64_t)(c - '0');
  }
  *value = n;
  return true;
}

// "<size> <crc> <sha or -> <path>"
bool ParseLine(const std::string& line, std::wstring* name, StagedFile* file) {
  size_t a = line.find(' ');
  if (a == std::string::npos) return false;
  size_t b = line.find(' ', a + 1);
  if (b == std::string::npos) return false;
  size_t c = line.find(' ', b + 1);
  // The path may not be empty. For "1024 0a1b2c3d - bin\x.dll" the blanks fall at a=4, b=13 and
  // c=15, and b-a-1 is 8 as required.
  if (c == std::string::npos || c + 1 >= line.size()) return false;
  uint8_t crc[4];
  if (!ParseNumber(line.substr(0, a), &file->size) || b - a - 1 != 8 ||
      !ParseHex(line.substr(a + 1, 8).c_str(), crc, 4))
    return false;
  // The eight hex digits are read as big-endian bytes, which matches the %08x that Text writes:
  // "0a1b2c3d" becomes 0x0a1b2c3d.
  file->crc = (uint32_t)crc[0] << 24 | (uint32_t)crc[1] << 16 | (uint32_t)crc[2] << 8 | crc[3];
  std::string sha = line.substr(b + 1, c - b - 1);
  file->hasSha256 = sha != "-";
  if (file->hasSha256 && (sha.size() != 2 * kSha256Bytes || !ParseHex(sha.c_str(), file->sha256.bytes, kSha256Bytes)))
    return false;
  // Names of 32768 characters or more are refused.
  return Wide(line.substr(c + 1), name) && name->size() < 32768;
}
}  // namespace

void StagedSet::Add(const std::wstring& relative, const StagedFile& file) {
  std::wstring key = FileNameUpper(relative);
  files_[key] = Entry{relative, file};
  // Every prefix that ends before a backslash is recorded, so "A\B\C.DLL" adds "A" and "A\B" and
  // HasFolder answers for each ancestor.
  for (size_t slash = key.find(L'\\'); slash != std::wstring::npos; slash = key.find(L'\\', slash + 1))
    folders_.insert(key.substr(0, slash));
}

bool StagedSet::HasFolder(const std::wstring& relative) const { return folders_.count(FileNameUpper(relative)) != 0; }

const StagedFile* StagedSet::Find(const std::wstring& relative) const {
  auto it = files_.find(FileNameUpper(relative));
  return it == files_.end() ? nullptr : &it->second.file;
}

void StagedSet::AddMissing(const StagedSet& earlier) {
  for (const auto& entry : earlier.files_)
    if (!files_.count(entry.first)) Add(entry.second.name, entry.second.file);
}

DWORD CheckStagedContent(HANDLE file, const StagedFile& expected) {
  const CrcTable& table = SharedCrcTable();
  Sha256 hash;
  std::vector<char> buffer(1 << 20);
  uint64_t total = 0;
  uint32_t crc = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), (DWORD)buffer.size(), &got, nullptr)) return GetLastError();
    if (got == 0) break;
    total += got;
    // Reading stops as soon as the file grows past its listed size.
    if (total > expected.size) return ERROR_INVALID_DATA;
    crc = Crc32Update(table, crc, buffer.data(), got);
    if (expected.hasSha256 && !hash.Add(buffer.data(), got)) return ERROR_INVALID_DATA;
  }
  Sha256Digest digest;
  if (total != expected.size || crc != expected.crc) return ERROR_INVALID_DATA;
  // A file listed without a SHA-256 passes on size and CRC-32 alone.
  if (expected.hasSha256 && (!hash.Finish(&digest) || digest != expected.sha256)) return ERROR_INVALID_DATA;
  return ERROR_SUCCESS;
}

DWORD CheckStagedFile(const wchar_t* path, const StagedFile& expected) {
  // Other openers may only read, so no writer can change the file while it is checked.
  FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  return file ? CheckStagedContent(file.get(), expected) : GetLastError();
}

std::string StagedSet::Text() const {
  std::string text = kHeader;
  for (const auto& entry : files_) {
    const StagedFile& f = entry.second.file;
    char head[48];
    snprintf(head, sizeof head, "%llu %08x ", (unsigned long long)f.size, (unsigned)f.crc);
    text += head;
    text += f.hasSha256 ? HexText(f.sha256.bytes, kSha256Bytes) : std::string("-");
    text += " " + Utf8(entry.second.name) + "\n";
  }
  return text;
}

bool StagedSet::Parse(const std::string& text) {
  // The set is cleared first, so every false return below leaves it empty.
  files_.clear();
  if (text.compare(0, sizeof kHeader - 1, kHeader) != 0) return false;
  size_t pos = sizeof kHeader - 1;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::wstring name;
    StagedFile file;
    // A last line without its LF counts as a cut-off text, and the whole set is refused.
    if (end == std::string::npos || !ParseLine(text.substr(pos, end - pos), &name, &file)) {
      files_.clear();
      return false;
    }
    Add(name, file);
    pos = end + 1;
  }
  return true;
}

std::wstring StagedSetPath(const std::wstring& staging) {
  size_t slash = staging.rfind(L'\\');
  std::wstring folder = slash == std::wstring::npos ? std::wstring() : staging.substr(0, slash + 1);
  std::wstring name = slash == std::wstring::npos ? staging : staging.substr(slash + 1);
  // For example, "C:\P\staging" gives "C:\P\rollback\staging.staged", and a name without a
  // backslash gives the relative "rollback\staging.staged".
  return folder + L"rollback\\" + name + L".staged";
}

std::wstring MergedStagedSetPath(const std::wstring& staging) { return StagedSetPath(staging) + L".merged"; }

bool ReadStagedSet(const std::wstring& path, StagedSet* set) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // The size is checked before reading, so a file above 64 MB is never loaded.
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      ((uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow) > kMostBytes)
    return false;
  std::string text;
  return ReadWholeFile(path.c_str(), text) && set->Parse(text);
}

bool WriteStagedSet(const std::wstring& path, const StagedSet& set) {
  size_t slash = path.rfind(L'\\');
  if (slash != std::wstring::npos) CreateFolder(path.substr(0, slash).c_str());
  std::string text = set.Text();
  return WriteFileAtomically(path, text.data(), text.size()) == ERROR_SUCCESS;
}

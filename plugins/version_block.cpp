#include "plugins/version_block.h"

namespace {

// "StringFileInfo" as the 28 bytes of its UTF-16LE form.
const char kStringFileInfo[] = "StringFileInfo";
constexpr size_t kStringFileInfoBytes = 28;
// A string table's header: three words and its eight-character language key.
constexpr size_t kStringTableHeader = 22;
constexpr size_t kEntryHeader = 6;

class Reader {
public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t size() const { return size_; }
  // The 16-bit little-endian word at `at`; false when it does not fit below `end`.
  bool Word(size_t at, size_t end, uint16_t* word) const {
    if (end > size_ || at > end || end - at < 2) return false;
    *word = static_cast<uint16_t>(data_[at] | (data_[at + 1] << 8));
    return true;
  }
  // Moves `at` past zero words below `end`.
  size_t SkipZeroWords(size_t at, size_t end) const {
    uint16_t w;
    while (Word(at, end, &w) && w == 0) at += 2;
    return at;
  }
  // Reads a zero-terminated text starting at `at` that must end below `end`;
  // on success `next` is the offset after its terminator.
  bool Text(size_t at, size_t end, std::u16string* text, size_t* next) const {
    text->clear();
    uint16_t w;
    while (Word(at, end, &w)) {
      at += 2;
      if (w == 0) {
        *next = at;
        return true;
      }
      text->push_back(static_cast<char16_t>(w));
    }
    return false;
  }
  bool MatchesStringFileInfo(size_t at) const {
    if (size_ - at < kStringFileInfoBytes) return false;
    for (size_t i = 0; i < kStringFileInfoBytes / 2; ++i)
      if (data_[at + 2 * i] != static_cast<uint8_t>(kStringFileInfo[i]) || data_[at + 2 * i + 1] != 0)
        return false;
    return true;
  }

private:
  const uint8_t* data_;
  size_t size_;
};

bool Equals(const std::u16string& a, const char16_t* b) { return b && a == b; }

std::u16string CleanValue(const std::u16string& value) {
  std::u16string clean;
  for (char16_t c : value) {
    if (c < 32) continue;
    clean.push_back(c == u',' ? u'.' : c);
  }
  return clean;
}

bool WalkStringTable(const Reader& in, size_t tableStart, const char16_t* wantedKey, VersionBlockTexts& out) {
  uint16_t tableLength;
  if (!in.Word(tableStart, in.size(), &tableLength)) return false;
  // A table that claims more than the block holds is a damaged block.
  size_t tableEnd = tableStart + tableLength;
  if (tableEnd > in.size()) return false;
  if (tableLength < kStringTableHeader) return false;

  // An entry that reaches outside its table, or a text without its
  // terminator, ends the walk: the entries before it are kept.
  size_t at = in.SkipZeroWords(tableStart + kStringTableHeader, tableEnd);
  while (tableEnd - at >= kEntryHeader) {
    // The value length counts characters or bytes depending on the tool that
    // wrote the block, so the terminators decide where texts end.
    uint16_t length = 0, type = 0;
    if (!in.Word(at, tableEnd, &length) || !in.Word(at + 4, tableEnd, &type)) break;
    if (length < kEntryHeader || length > tableEnd - at) break;
    size_t entryEnd = at + length;
    if (type == 0) {
      at = in.SkipZeroWords(entryEnd, tableEnd);
      continue;
    }
    std::u16string key, value;
    size_t afterKey;
    if (!in.Text(at + kEntryHeader, entryEnd, &key, &afterKey)) break;
    size_t valueStart = in.SkipZeroWords(afterKey, tableEnd);
    size_t next = valueStart;
    bool hasValue = valueStart < entryEnd;
    if (hasValue) {
      if (!in.Text(valueStart, entryEnd, &value, &next)) break;
      next = in.SkipZeroWords(next, tableEnd);
    }

    if (hasValue) {
      if (Equals(key, wantedKey)) {
        out.hasText = true;
        out.text = CleanValue(value);
      }
      if (key == u"APIVersion" || key == u"API Version")
        out.hasMaxApi = ParseApiVersionText(value, &out.maxApi) || out.hasMaxApi;
      else if (key == u"MinAPIVersion" || key == u"Minimum API Version")
        out.hasMinApi = ParseApiVersionText(value, &out.minApi) || out.hasMinApi;
    }
    at = next;
  }
  return true;
}

}  // namespace

bool ParseApiVersionText(const std::u16string& text, uint32_t* value) {
  if (text.size() < 2) return false;
  uint64_t number = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    char16_t c = text[i];
    unsigned digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else break;
    number = number * 16 + digit;
    if (number > 0xFFFFFFFFu) number = 0xFFFFFFFFu;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

bool WalkVersionBlock(const uint8_t* block, size_t size, const char16_t* wantedKey, VersionBlockTexts& out) {
  out = VersionBlockTexts();
  if (!block || size < kStringFileInfoBytes) return false;
  Reader in(block, size);
  // Searched at every byte offset: the key sits wherever the block's layout puts it.
  size_t at = 0;
  while (at + kStringFileInfoBytes <= size && !in.MatchesStringFileInfo(at)) ++at;
  if (at + kStringFileInfoBytes > size) return false;

  size_t tableStart = in.SkipZeroWords(at + kStringFileInfoBytes, size);
  VersionBlockTexts found;
  if (!WalkStringTable(in, tableStart, wantedKey, found)) return false;
  out = std::move(found);
  return true;
}

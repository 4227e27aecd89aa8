/*
 * Turns a language resource into numbered texts in two steps. Decode widens the raw bytes into
 * UTF-16 units, either pairing bytes low byte first or mapping each byte through the 0x80-0x9F
 * table. ParseLanguageResource then scans the units once. It counts lines for its error report and
 * stores each entry as soon as its closing quote is read.
 */
#include "plugins/api/language.h"

#include <vector>

namespace {

// Code page 1252 for 0x80-0x9F; the rest of the upper half matches Latin-1.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u16string Decode(const unsigned char* bytes, size_t size) {
  std::u16string text;
  // The '$' byte becomes the low half of the first unit, and an odd last byte is dropped.
  if (size && bytes[0] == '$') {
    text.resize(size / 2);
    for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  } else {
    text.resize(size);
    for (size_t i = 0; i < size; ++i) {
      unsigned char b = bytes[i];
      text[i] = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b);
    }
  }
  return text;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

bool ParseLanguageResource(const void* data, size_t size, LanguageParse& out) {
  const std::u16string text = Decode(static_cast<const unsigned char*>(data), data ? size : 0);
  const size_t n = text.size();
  int line = 1;
  size_t i = 0;
  auto fail = [&](const char* error) {
    out.error = error;
    out.errorLine = line;
    return false;
  };
  while (i < n) {
    char16_t c = text[i];
    if (c == u'\n') {
      ++line;
      ++i;
    } else if (c == u'#' || c == u'$' || c == u';') {
      while (i < n && text[i] != u'\n') ++i;
    } else if (c >= u'1' && c <= u'9') {
      uint64_t number = 0;
      while (i < n && text[i] >= u'0' && text[i] <= u'9') {
        // Once the value passes 32 bits it stops growing, so it cannot wrap. For example,
        // "4294967296" ends above UINT32_MAX and is dropped below.
        if (number <= UINT32_MAX) number = number * 10 + (text[i] - u'0');
        ++i;
      }
      while (i < n && IsBlank(text[i])) ++i;
      if (i >= n || text[i] != u'=') return fail("'=' - expected ");
      ++i;
      while (i < n && IsBlank(text[i])) ++i;
      if (i >= n || text[i] != u'"') return fail("'\"' - expected ");
      ++i;
      std::u16string value;
      for (;;) {
        if (i >= n || text[i] == u'\r' || text[i] == u'\n') return fail("unexpected end of line");
        char16_t t = text[i++];
        if (t == u'"') break;
        if (t != u'\\') {
          value += t;
          continue;
        }
        if (i >= n || text[i] == u'\r' || text[i] == u'\n') return fail("unexpected end of line");
        char16_t e = text[i++];
        if (e == u'n') value += u"\r\n";
        else if (e == u't') value += u'\t';
        else value += e;
      }
      if (number <= UINT32_MAX) out.entries[uint32_t(number)] = std::move(value);
    } else {
      // Stray characters, CR and a leading 0 are skipped one at a time. So in 0 = "a1" the scan
      // skips ahead to the 1, then fails because no '=' follows it.
      ++i;
    }
  }
  return true;
}

/*
 * Converts between UTF-8 bytes and wide strings by hand. Decoding checks each lead byte, its
 * continuation bytes and the decoded value before appending it, and records whether all input was
 * well formed; WideFromUtf8 drops that report. Encoding rejoins surrogate pairs and writes 1 to 4
 * bytes, turning anything unencodable into U+FFFD.
 */
#include "viewer/scene_io/utf8.h"

#include <cstdint>

namespace {
void AppendCodePoint(std::wstring& out, uint32_t c) {
  // Where wchar_t is two bytes, a code point above the BMP becomes a surrogate pair: U+1F600 less
  // 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
  if (sizeof(wchar_t) == 2 && c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(c));
  }
}
}  // namespace

bool Utf8ToWide(const std::string& in, std::wstring& out) {
  out.clear();
  out.reserve(in.size());
  bool valid = true;
  size_t i = 0, n = in.size();
  while (i < n) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    uint32_t c;
    size_t len;
    if (b < 0x80) { c = b; len = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; len = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; len = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; len = 4; }
    else { valid = false; out.push_back(0xFFFD); ++i; continue; }
    // A sequence cut short by the end of input or a non-continuation byte fails as a whole. Only
    // one byte is skipped, so the next byte is read again as a possible lead.
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      uint8_t t = static_cast<uint8_t>(in[i + k]);
      if ((t & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (t & 0x3F);
    }
    // The smallest value each length may carry, indexed by len. Two bytes decoding to 0x2F are
    // overlong, being below 0x80, and are refused. Values past U+10FFFF and surrogates are refused
    // too.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) { valid = false; out.push_back(0xFFFD); ++i; continue; }
    AppendCodePoint(out, c);
    i += len;
  }
  return valid;
}

std::wstring WideFromUtf8(const std::string& in) {
  std::wstring out;
  Utf8ToWide(in, out);
  return out;
}

std::string Utf8FromWide(const std::wstring& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = static_cast<uint32_t>(in[i]);
    if (sizeof(wchar_t) == 2) c &= 0xFFFF;
    // A high surrogate directly followed by a low one is joined into one code point and both units
    // are consumed. Otherwise it stays alone and becomes U+FFFD just below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size()) {
      uint32_t d = static_cast<uint32_t>(in[i + 1]) & 0xFFFF;
      if (d >= 0xDC00 && d <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        ++i;
      }
    }
    // On four-byte wchar_t, values past U+10FFFF also end up here as U+FFFD.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;  // lone surrogate
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Parser of the plug-ins' "LNG" language resources. Free of Win32 calls (it
// is fuzzed natively).
//
// Format: UTF-16 text when the first byte is "$", else one character per byte
// (bytes from 0x80 read as code page 1252). Lines of entries
//   12 = "text with \n, \t, \" and \\ escapes"
// where a number starts with a digit 1 to 9; "#", "$" and ";" begin comments;
// any other character between entries is skipped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

struct LanguageParse {
  // Text per number; a number given twice keeps the later text. Numbers that
  // do not fit 32 bits are parsed but dropped (nobody can ask for them).
  std::map<uint32_t, std::u16string> entries;
  const char* error = nullptr;  // "'=' - expected ", "'\"' - expected " or "unexpected end of line"
  int errorLine = 0;            // LFs before the error, plus one
};

// Parses `size` bytes. False when an error stopped it; the entries read before stay.
bool ParseLanguageResource(const void* data, size_t size, LanguageParse& out);

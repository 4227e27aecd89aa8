// The walk over a version information block (the bytes GetFileVersionInfo
// returns), kept free of Win32 calls so that it can be fuzzed natively. Every
// length inside the block comes from the file and is checked before use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct VersionBlockTexts {
  bool hasText = false;   // the wanted key was found
  std::u16string text;    // its value, characters below 32 dropped, "," -> "."
  bool hasMaxApi = false; // "APIVersion" or "API Version"
  uint32_t maxApi = 0;
  bool hasMinApi = false; // "MinAPIVersion" or "Minimum API Version"
  uint32_t minApi = 0;
};

// Reads the first string table of the block's "StringFileInfo". `wantedKey`
// (zero-terminated UTF-16, compared exactly) may be null. Returns false, with
// `out` empty, when the block has no string table or the table's own length
// reaches outside the block or below its header. An entry whose length
// reaches outside the table, or whose key or value has no terminator inside
// the entry, ends the walk: `out` keeps what the entries before it gave.
bool WalkVersionBlock(const uint8_t* block, size_t size, const char16_t* wantedKey, VersionBlockTexts& out);

// Hexadecimal digits from the third character on ("0x8C" -> 0x8C), up to the
// first non-digit; saturates at 0xFFFFFFFF. False for texts of fewer than two
// characters, which have no third character to start from.
bool ParseApiVersionText(const std::u16string& text, uint32_t* value);

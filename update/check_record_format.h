// The bytes of a product's check record: what the file system said of each
// installed file when its CRC-32 was last computed. Plain C++ (no Win32), so
// that the reader is fuzzed natively. The layout is described in
// docs/check-record.md.
#pragma once
#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

// What the file system says of one file, and the CRC-32 of its content when
// it said so. Times are FILETIME ticks (100 ns since 1601, UTC).
struct CheckedFile {
  uint64_t size = 0;
  uint64_t lastWrite = 0;
  uint64_t creation = 0;
  uint64_t fileIndex = 0;
  uint32_t volume = 0;
  uint32_t crc = 0;
  // The SHA-256 of the content too, when a check of a signed site read it:
  // only such an entry stands for a file in the next signed check.
  bool hasSha256 = false;
  std::array<uint8_t, 32> sha256{};
};

inline bool SameStat(const CheckedFile& a, const CheckedFile& b) {
  return a.size == b.size && a.lastWrite == b.lastWrite && a.creation == b.creation && a.fileIndex == b.fileIndex &&
         a.volume == b.volume;
}

struct CheckRecordData {
  std::wstring owner;    // the product's name "." version, as its staging folder is named
  std::wstring folder;   // the product's folder, full path, upper case
  uint64_t checkTime = 0;  // when the check that wrote the record began (FILETIME ticks)
  // By path below the folder, upper case, "\" between names.
  std::unordered_map<std::wstring, CheckedFile> files;
};

// Bounds of a record: a product with more files keeps the first (in name
// order) and reads the others at every check.
constexpr size_t kCheckRecordMaxBytes = 16u << 20;
constexpr size_t kCheckRecordMaxFiles = 100000;
// The longest name (path below the folder) and the longest folder or owner,
// in UTF-16 units: what a Windows path can hold.
constexpr size_t kCheckRecordMaxName = 259;
// Records of version 1 (without SHA-256) are still read; version 2 is written.
constexpr uint32_t kCheckRecordVersion = 2;

// The record's bytes, names in order; files beyond the bounds (or with a
// name or header text out of bounds) are left out. An owner or folder longer
// than the bound gives an empty string: such a record is not kept.
std::string FormatCheckRecord(const CheckRecordData& record);
// Reads a record. False (and `record` cleared) when the bytes are not one
// whole record of a known version as FormatCheckRecord writes it: any damage,
// a count or length that does not fit, a name given twice.
bool ParseCheckRecord(const void* data, size_t size, CheckRecordData* record);

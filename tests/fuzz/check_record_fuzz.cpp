// The check record reader over arbitrary bytes: never a read outside the
// input, nothing accepted beyond its bounds, and what it accepts is written
// back by the writer as a record that reads the same. Each input is read as
// it is and once more with its last 8 bytes made the right checksum, so that
// the fuzzer gets past the checksum into the rest of the reader.
// fuzz-sources: update/check_record_format.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/check_record_format.h"

namespace {
bool Same(const CheckRecordData& a, const CheckRecordData& b) {
  if (a.owner != b.owner || a.folder != b.folder || a.checkTime != b.checkTime || a.files.size() != b.files.size())
    return false;
  for (const auto& f : a.files) {
    auto other = b.files.find(f.first);
    if (other == b.files.end() || !SameStat(f.second, other->second) || f.second.crc != other->second.crc) return false;
  }
  return true;
}

// The record's checksum (FNV-1a, 64 bits), as the writer puts it last.
void Seal(std::string& bytes) {
  if (bytes.size() < 8) return;
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < bytes.size() - 8; ++i) h = (h ^ (uint8_t)bytes[i]) * 0x100000001b3ull;
  for (int i = 0; i < 8; ++i) bytes[bytes.size() - 8 + i] = (char)(uint8_t)(h >> (8 * i));
}

void Read(const uint8_t* data, size_t size) {
  CheckRecordData record;
  if (!ParseCheckRecord(data, size, &record)) {
    if (!record.files.empty() || !record.owner.empty()) abort();  // a refused record leaves nothing behind
    return;
  }
  if (size > kCheckRecordMaxBytes || record.files.size() > kCheckRecordMaxFiles) abort();
  if (record.owner.empty() || record.folder.empty()) abort();
  for (const auto& f : record.files)
    if (f.first.empty() || f.first.size() > kCheckRecordMaxName) abort();
  std::string again = FormatCheckRecord(record);
  CheckRecordData back;
  if (again.size() != size || !ParseCheckRecord(again.data(), again.size(), &back) || !Same(record, back)) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Read(data, size);
  std::string sealed(reinterpret_cast<const char*>(data), size);
  Seal(sealed);
  Read(reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size());
  return 0;
}

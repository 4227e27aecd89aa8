// The check record reader over arbitrary bytes: never a read outside the
// input, nothing accepted beyond its bounds, and what it accepts is written
// back by the writer as a record that reads the same (a record of the older
// version, written anew in the present one, keeps what fits of it). Each input is read as
// it is and once more with its last 8 bytes made the right checksum, so that
// the fuzzer gets past the checksum into the rest of the reader.
// fuzz-sources: update/check_record_format.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/check_record_format.h"

namespace {
// Whether every file of `part` is in `whole` as it is there.
bool Within(const CheckRecordData& part, const CheckRecordData& whole) {
  if (part.owner != whole.owner || part.folder != whole.folder || part.checkTime != whole.checkTime) return false;
  for (const auto& f : part.files) {
    auto other = whole.files.find(f.first);
    if (other == whole.files.end() || !SameStat(f.second, other->second) || f.second.crc != other->second.crc ||
        f.second.hasSha256 != other->second.hasSha256 || f.second.sha256 != other->second.sha256)
      return false;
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
  if (!ParseCheckRecord(again.data(), again.size(), &back) || !Within(back, record)) abort();
  bool current = data[8] == (uint8_t)kCheckRecordVersion;  // the version follows the 8-byte magic
  if (current && (again.size() != size || back.files.size() != record.files.size())) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Read(data, size);
  std::string sealed(reinterpret_cast<const char*>(data), size);
  Seal(sealed);
  Read(reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size());
  return 0;
}

/*
 * Writes and reads the binary check record: magic, version, check time, owner and folder texts, a
 * file count, then each file's name and fixed fields, and last an FNV-1a sum of everything before
 * it. Integers are little-endian, and each text is a two-byte length followed by that many UTF-16
 * units. FormatCheckRecord sorts the names, stops before a bound would be passed, then patches the
 * count. Parse checks magic, sum and version before any field and requires every byte to be
 * consumed.
 */
#include "update/check_record_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
const char kMagic[8] = {'T', 's', 'q', 'C', 'h', 'e', 'c', 'k'};
// A file's fixed part: name length, size, two times, index, volume, CRC;
// from version 2 on, a byte that says whether the SHA-256 follows.
constexpr size_t kFixedFileBytes = 2 + 8 + 8 + 8 + 8 + 4 + 4;
// Parse still accepts records of this version, whose files carry no SHA-256 byte;
// FormatCheckRecord writes only kCheckRecordVersion.
constexpr uint32_t kVersionWithoutSha256 = 1;
constexpr size_t kSumBytes = 8;

// FNV-1a: catches a damaged record. A forged one is answered by the file
// system's own figures, which it has to match, not by this.
uint64_t Sum(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

void Put(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back((char)(uint8_t)(v >> (8 * i)));
}

void PutText(std::string& out, const std::wstring& text) {
  Put(out, text.size(), 2);
  for (wchar_t c : text) Put(out, (uint16_t)c, 2);
}

// Keeps out of a record any name Text would reject on reading: empty, too long, or holding a zero
// unit.
bool FitsName(const std::wstring& text) {
  if (text.empty() || text.size() > kCheckRecordMaxName) return false;
  for (wchar_t c : text)
    if (c == 0 || ((uint64_t)c >> 16) != 0) return false;  // UTF-16 units only
  return true;
}

class Reader {
public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  size_t left() const { return n_ - at_; }
  bool Take(uint64_t* v, int bytes) {
    if (left() < (size_t)bytes) return false;
    uint64_t r = 0;
    for (int i = 0; i < bytes; ++i) r |= (uint64_t)p_[at_ + i] << (8 * i);
    at_ += bytes;
    *v = r;
    return true;
  }
  template <typename T>
  bool Take(T* v, int bytes) {
    uint64_t r = 0;
    if (!Take(&r, bytes)) return false;
    *v = (T)r;
    return true;
  }
  bool Bytes(uint8_t* out, size_t n) {
    if (left() < n) return false;
    memcpy(out, p_ + at_, n);
    at_ += n;
    return true;
  }
  bool Text(std::wstring* text) {
    uint16_t length = 0;
    // The whole text must fit before the resize, so a forged length allocates nothing beyond the
    // bytes left, and the Take calls in the loop cannot fail.
    if (!Take(&length, 2) || length == 0 || length > kCheckRecordMaxName || left() < 2u * length) return false;
    text->resize(length);
    for (uint16_t i = 0; i < length; ++i) {
      uint16_t c = 0;
      Take(&c, 2);
      if (c == 0) return false;
      (*text)[i] = (wchar_t)c;
    }
    return true;
  }

private:
  const uint8_t* p_;
  size_t n_, at_ = 0;
};

bool Parse(const uint8_t* p, size_t size, CheckRecordData* record) {
  if (size > kCheckRecordMaxBytes || size < sizeof kMagic + kSumBytes || memcmp(p, kMagic, sizeof kMagic) != 0)
    return false;
  // The sum covers the magic and everything up to the last eight bytes, which hold it.
  size_t body = size - kSumBytes;
  Reader sum(p + body, kSumBytes);
  uint64_t stored = 0;
  sum.Take(&stored, 8);
  if (stored != Sum(p, body)) return false;
  Reader r(p + sizeof kMagic, body - sizeof kMagic);
  uint32_t version = 0, count = 0;
  if (!r.Take(&version, 4) || (version != kCheckRecordVersion && version != kVersionWithoutSha256)) return false;
  bool shaByte = version != kVersionWithoutSha256;
  // A version-1 file needs 42 fixed bytes and a later one 43, so the count check below divides the
  // remaining bytes by this.
  size_t fixedBytes = kFixedFileBytes + (shaByte ? 1 : 0);
  if (!r.Take(&record->checkTime, 8) || !r.Text(&record->owner) || !r.Text(&record->folder)) return false;
  // The count is held to what the bytes can carry before anything is reserved.
  if (!r.Take(&count, 4) || count > kCheckRecordMaxFiles || count > r.left() / fixedBytes) return false;
  record->files.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::wstring name;
    CheckedFile f;
    if (!r.Text(&name) || !r.Take(&f.size, 8) || !r.Take(&f.lastWrite, 8) || !r.Take(&f.creation, 8) ||
        !r.Take(&f.fileIndex, 8) || !r.Take(&f.volume, 4) || !r.Take(&f.crc, 4))
      return false;
    uint8_t has = 0;
    if (shaByte && (!r.Take(&has, 1) || has > 1 || (has && !r.Bytes(f.sha256.data(), f.sha256.size())))) return false;
    f.hasSha256 = has != 0;
    // A name listed twice makes the whole record unreadable rather than letting one entry win.
    if (!record->files.emplace(std::move(name), f).second) return false;
  }
  return r.left() == 0;
}
}  // namespace

std::string FormatCheckRecord(const CheckRecordData& record) {
  if (!FitsName(record.owner) || !FitsName(record.folder)) return std::string();
  std::vector<const std::pair<const std::wstring, CheckedFile>*> files;
  files.reserve(record.files.size());
  for (const auto& f : record.files)
    if (FitsName(f.first)) files.push_back(&f);
  // Sorting makes the same files give the same bytes whatever the map's iteration order.
  std::sort(files.begin(), files.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out(kMagic, sizeof kMagic);
  Put(out, kCheckRecordVersion, 4);
  Put(out, record.checkTime, 8);
  PutText(out, record.owner);
  PutText(out, record.folder);
  // The count is written as zero here and patched once it is known how many files fit.
  size_t countAt = out.size();
  Put(out, 0, 4);
  uint32_t count = 0;
  for (const auto* f : files) {
    // The 1 is the SHA-256 flag byte, which is always written; names take two bytes per unit.
    size_t bytes = kFixedFileBytes + 1 + (f->second.hasSha256 ? f->second.sha256.size() : 0) + 2 * f->first.size();
    // Files past either bound are left out so the record stays parseable; the next check simply
    // reads them again.
    if (count == kCheckRecordMaxFiles || out.size() + bytes + kSumBytes > kCheckRecordMaxBytes) break;
    PutText(out, f->first);
    Put(out, f->second.size, 8);
    Put(out, f->second.lastWrite, 8);
    Put(out, f->second.creation, 8);
    Put(out, f->second.fileIndex, 8);
    Put(out, f->second.volume, 4);
    Put(out, f->second.crc, 4);
    Put(out, f->second.hasSha256 ? 1 : 0, 1);
    if (f->second.hasSha256) out.append(reinterpret_cast<const char*>(f->second.sha256.data()), f->second.sha256.size());
    ++count;
  }
  for (int i = 0; i < 4; ++i) out[countAt + i] = (char)(uint8_t)(count >> (8 * i));
  Put(out, Sum(reinterpret_cast<const uint8_t*>(out.data()), out.size()), 8);
  return out;
}

bool ParseCheckRecord(const void* data, size_t size, CheckRecordData* record) {
  *record = CheckRecordData();
  if (Parse(static_cast<const uint8_t*>(data), size, record)) return true;
  *record = CheckRecordData();
  return false;
}

#include "common/crc32.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "common/crc32_fold.h"
#include "common/handles.h"

namespace {
uint32_t Reflect(uint32_t value, int bits) {
  uint32_t r = 0;
  for (int i = 0; i < bits; ++i)
    if (value & (1u << i)) r |= 1u << (bits - 1 - i);
  return r;
}
const size_t kChunk = 1 << 20;
}  // namespace

void Crc32Table(CrcTable* table) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = Reflect(i, 8) << 24;
    for (int k = 0; k < 8; ++k) v = (v & 0x80000000u) ? (v << 1) ^ 0x04C11DB7u : (v << 1);
    table->slice[0][i] = Reflect(v, 32);
  }
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = table->slice[0][i];
    for (int s = 1; s < 16; ++s) {
      v = (v >> 8) ^ table->slice[0][v & 0xFF];
      table->slice[s][i] = v;
    }
  }
}

uint32_t Crc32Update(const CrcTable& table, uint32_t crc, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The carry-less multiply does the 16-byte blocks about three times as fast;
  // the tables finish the tail, and do all on processors without it.
  if (length >= 64 && CpuHasCarrylessMultiply()) {
    size_t folded = length & ~size_t(15);
    crc = ~Crc32FoldCarryless(~crc, p, folded);
    p += folded;
    length -= folded;
  }
  return Crc32UpdateSlicing(table, crc, p, length);
}

uint32_t Crc32UpdateSlicing(const CrcTable& t, uint32_t crc, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~crc;
  while (length >= 16) {
    uint32_t w0, w1, w2, w3;
    memcpy(&w0, p, 4);
    memcpy(&w1, p + 4, 4);
    memcpy(&w2, p + 8, 4);
    memcpy(&w3, p + 12, 4);
    w0 ^= c;  // x86 is little-endian: the first byte is the lowest
    c = t.slice[15][w0 & 0xFF] ^ t.slice[14][(w0 >> 8) & 0xFF] ^ t.slice[13][(w0 >> 16) & 0xFF] ^
        t.slice[12][w0 >> 24] ^ t.slice[11][w1 & 0xFF] ^ t.slice[10][(w1 >> 8) & 0xFF] ^
        t.slice[9][(w1 >> 16) & 0xFF] ^ t.slice[8][w1 >> 24] ^ t.slice[7][w2 & 0xFF] ^
        t.slice[6][(w2 >> 8) & 0xFF] ^ t.slice[5][(w2 >> 16) & 0xFF] ^ t.slice[4][w2 >> 24] ^
        t.slice[3][w3 & 0xFF] ^ t.slice[2][(w3 >> 8) & 0xFF] ^ t.slice[1][(w3 >> 16) & 0xFF] ^
        t.slice[0][w3 >> 24];
    p += 16;
    length -= 16;
  }
  while (length--) c = (c >> 8) ^ t.slice[0][(c ^ *p++) & 0xFF];
  return ~c;
}

uint32_t Crc32(const CrcTable& table, const void* data, size_t length) {
  return Crc32Update(table, 0, data, length);
}

uint32_t Crc32Bytewise(const CrcTable& table, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = 0xFFFFFFFFu;
  while (length--) c = (c >> 8) ^ table.slice[0][(c ^ *p++) & 0xFF];
  return ~c;
}

namespace {
// Read buffers, kept for the next file: a fresh megabyte per file costs more
// in page faults than reading a small file does. Kept in a shared list, not
// per thread: the toolchain may free thread-local storage before a
// thread-local destructor runs at thread exit.
class ReadBuffers {
public:
  uint8_t* Take() {
    {
      Locked locked(&lock_);
      if (count_ > 0) return free_[--count_];
    }
    return new (std::nothrow) uint8_t[kChunk];
  }
  void Give(uint8_t* buffer) {
    if (!buffer) return;
    {
      Locked locked(&lock_);
      if (count_ < kKept) {
        free_[count_++] = buffer;
        return;
      }
    }
    delete[] buffer;
  }

private:
  // A slim lock needs no destructor, unlike the library's mutex here.
  class Locked {
  public:
    explicit Locked(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
    ~Locked() { ReleaseSRWLockExclusive(lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    SRWLOCK* lock_;
  };
  static constexpr size_t kKept = 8;  // more than the threads that read at once
  SRWLOCK lock_ = SRWLOCK_INIT;
  uint8_t* free_[kKept] = {};
  size_t count_ = 0;
};
// Never destroyed, so a thread still reading at exit keeps a working list.
static_assert(std::is_trivially_destructible<ReadBuffers>::value, "read buffers outlive static destruction");
ReadBuffers gReadBuffers;

// Returns its buffer to the list whatever way the read ends.
class BorrowedBuffer {
public:
  BorrowedBuffer() : p_(gReadBuffers.Take()) {}
  ~BorrowedBuffer() { gReadBuffers.Give(p_); }
  BorrowedBuffer(const BorrowedBuffer&) = delete;
  BorrowedBuffer& operator=(const BorrowedBuffer&) = delete;
  uint8_t* get() const { return p_; }

private:
  uint8_t* p_;
};

bool CrcOfOpenFile(const CrcTable& table, HANDLE file, uint32_t* crc,
                   const std::function<bool(const uint8_t*, size_t)>* also = nullptr) {
  BorrowedBuffer buffer;
  if (!buffer.get()) return false;
  uint32_t c = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.get(), (DWORD)kChunk, &got, nullptr)) return false;
    if (got == 0) break;
    c = Crc32Update(table, c, buffer.get(), got);
    if (also && !(*also)(buffer.get(), got)) return false;
  }
  *crc = c;
  return true;
}

HANDLE OpenForReading(const wchar_t* path) {
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}
}  // namespace

bool FileCrc32(const CrcTable& table, const wchar_t* path, uint32_t* crc) {
  FileHandle f(OpenForReading(path));
  if (!f) return false;
  return CrcOfOpenFile(table, f.get(), crc);
}

// Made once, thread-safely: building it per file cost more than reading a
// small file.
const CrcTable& SharedCrcTable() {
  static const std::unique_ptr<CrcTable> table = [] {
    std::unique_ptr<CrcTable> t(new CrcTable);
    Crc32Table(t.get());
    return t;
  }();
  return *table;
}

bool OpenFileCrc32(void* file, uint32_t* crc) { return CrcOfOpenFile(SharedCrcTable(), file, crc); }
bool OpenFileCrc32(void* file, uint32_t* crc, const std::function<bool(const uint8_t*, size_t)>& also) {
  return CrcOfOpenFile(SharedCrcTable(), file, crc, &also);
}

bool VerifyFile(const wchar_t* path, uint64_t size, uint32_t crc, bool* opened) {
  FileHandle f(OpenForReading(path));
  if (opened) *opened = (bool)f;
  if (!f) return false;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(f.get(), &length) || (uint64_t)length.QuadPart != size) return false;
  uint32_t actual = 0;
  return OpenFileCrc32(f.get(), &actual) && actual == crc;
}

/*
 * Keeps one atomic byte count shared by every MemoryReservation; each reservation adds to it on
 * Grow and subtracts only what it added itself, so the count is the sum of live shares.
 */
#include "viewer/scene_io/process_memory.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_inUse{0};

// Rounds up to whole MB: one byte reads as 1, and 2^20 + 1 bytes as 2.
std::wstring Megabytes(uint64_t bytes) { return std::to_wstring((bytes + (1u << 20) - 1) >> 20); }
}  // namespace

uint64_t ProcessMemoryInUse() { return g_inUse.load(); }

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    // Returns this object's own share first, so none is left counted.
    Reset();
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

bool MemoryReservation::Grow(uint64_t bytes) {
  uint64_t used = g_inUse.load();
  do {
    // A difference test, so used + bytes is never computed past the limit; a failed exchange
    // reloads used and the test repeats.
    if (bytes > kProcessMemoryBytes - used) return false;
  } while (!g_inUse.compare_exchange_weak(used, used + bytes));
  bytes_ += bytes;
  return true;
}

void MemoryReservation::Shrink(uint64_t bytes) {
  if (bytes > bytes_) bytes = bytes_;
  bytes_ -= bytes;
  g_inUse.fetch_sub(bytes);
}

std::wstring ProcessMemoryRefusal(const std::wstring& what, uint64_t more, const std::wstring& why) {
  // What the other viewers hold is not said: they may be other pages'.
  return L"There is not enough memory left for " + what + L", which needs " + Megabytes(more) +
         L" MB more at once: the viewers of this browser may use " + Megabytes(kProcessMemoryBytes) +
         L" MB together, and other scenes and pictures hold too much of that; " + why +
         L". Closing some of them makes room.";
}

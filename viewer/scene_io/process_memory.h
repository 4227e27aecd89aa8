#pragma once
// The one memory budget of the whole process. Every viewer of every plug-in
// instance in the browser's process takes what its scenes and pictures hold
// from it before allocating (a load as it reads; a picture's pixels, its copy
// for the screen and its conversion to a scene) and gives it back when they
// go, so that a page of many viewers, or many pages, cannot take the process
// past it. Any thread may reserve; the count is shared.
#include <cstdint>
#include <string>

// A 32-bit browser process has 2 GB of address space, which the browser, its
// pages and the graphics driver share and fragmentation leaves few large
// blocks in: the viewers together keep to a quarter of it. One scene may use
// half of that (LoadLimits::maxMemoryBytes), so two large ones fit at once.
constexpr uint64_t kProcessMemoryBytes = 512ull << 20;

// What the process's viewers hold now, in bytes.
uint64_t ProcessMemoryInUse();

// A share of the process's budget, given back when it goes. Move-only.
class MemoryReservation {
 public:
  MemoryReservation() = default;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  MemoryReservation(MemoryReservation&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  ~MemoryReservation() { Reset(); }

  // Adds bytes to the share; false, and nothing taken, when the process's
  // viewers would hold more than kProcessMemoryBytes.
  bool Grow(uint64_t bytes);
  // Gives part of the share back (at most all of it).
  void Shrink(uint64_t bytes);
  // Gives all of it back.
  void Reset() { Shrink(bytes_); }
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t bytes_ = 0;
};

// The refusal in the user's words: `what` ("the scene", "the picture") asked
// for `more` bytes at once, which the budget could not give; `why` says for
// what.
std::wstring ProcessMemoryRefusal(const std::wstring& what, uint64_t more, const std::wstring& why);

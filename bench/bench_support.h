// Helpers shared by the benchmark programs: a clock, and running a program
// while sampling its peak working set.
#pragma once
#include <windows.h>

#include <cstdint>

// A small xorshift generator, so generated data is the same on every run.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 2654435761ull + 88172645463325252ull) {}
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (uint32_t)(s >> 16);
  }
};

struct ChildRun {
  double seconds = 0;
  double cpuSeconds = -1;  // -1 when the system does not report it (Wine for other processes)
  double peakMb = 0;
};

double Now();
// Starts argv[first] with argv[first + 1 ...] as its arguments, waits for it and
// measures it. The counters of an ended process are gone under Wine, so the
// working set is sampled while it runs. False when it could not be started.
bool RunChildMeasured(int argc, wchar_t** argv, int first, ChildRun* run);

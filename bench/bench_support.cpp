/*
 * Times a child process by wall clock and by CPU time, and tracks its largest working set, using
 * the performance counter as the clock.
 */
#include "bench/bench_support.h"

#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <string>

double Now() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return (double)c.QuadPart / (double)f.QuadPart;
}

bool RunChildMeasured(int argc, wchar_t** argv, int first, ChildRun* run) {
  // Only the program path is quoted; later arguments are appended as given, each after a single
  // space.
  std::wstring line = L"\"" + std::wstring(argv[first]) + L"\"";
  for (int i = first + 1; i < argc; ++i) line += L" " + std::wstring(argv[i]);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  double start = Now();
  if (!CreateProcessW(argv[first], &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  auto sample = [&] {
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    if (GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof pmc))
      run->peakMb = std::max(run->peakMb, std::max(pmc.PeakWorkingSetSize, pmc.WorkingSetSize) / 1048576.0);
  };
  while (WaitForSingleObject(pi.hProcess, 10) == WAIT_TIMEOUT) sample();
  run->seconds = Now() - start;
  sample();
  FILETIME created, ended, kernel, user;
  if (GetProcessTimes(pi.hProcess, &created, &ended, &kernel, &user)) {
    // FILETIME counts 100-nanosecond units, hence the division by 1e7.
    auto secs = [](FILETIME f) { return (double)(((uint64_t)f.dwHighDateTime << 32) | f.dwLowDateTime) / 1e7; };
    run->cpuSeconds = secs(kernel) + secs(user);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

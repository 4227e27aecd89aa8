// Downloads one address into a file with the update client's downloader and
// prints seconds, MB/s and the peak working set, for bench/download.sh.
//   bench_download <address> <target> [expected size]
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "bench/bench_support.h"
#include "update/downloader.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fwprintf(stderr, L"usage: bench_download <address> <target> [expected size]\n");
    return 2;
  }
  uint32_t expected = argc > 3 ? (uint32_t)wcstoul(argv[3], nullptr, 10) : 0;
  double start = Now();
  uint32_t status = 0;
  bool ok = DownloadToFile(argv[1], argv[2], &status, argc > 3 ? &expected : nullptr);
  double seconds = Now() - start;
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  if (!ok) {
    wprintf(L"failed: code %u\n", status);
    return 1;
  }
  WIN32_FILE_ATTRIBUTE_DATA info = {};
  GetFileAttributesExW(argv[2], GetFileExInfoStandard, &info);
  double mb = (((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow) / 1048576.0;
  wprintf(L"%.2f s, %.1f MB/s of the restored file, peak working set %.1f MB\n", seconds, mb / seconds,
          counters.PeakWorkingSetSize / 1048576.0);
  return 0;
}

// CRC-32 throughput: the byte-at-a-time reference loop against FileCrc32 on the
// same 512 MB file, and the peak working set of VerifyFile on a 1 GB file.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/crc32.h"
#include "common/crc32_fold.h"

namespace {
// Gives the seconds between two counter readings, dividing by the counter frequency.
double Seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

bool MakeFile(const std::wstring& path, unsigned long long size) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::unique_ptr<unsigned char[]> block(new unsigned char[1 << 20]);
  unsigned x = 12345;
  // Fills a 1 MB block from a fixed linear congruential sequence, keeping the top byte of each
  // state, so every run writes the same bytes.
  for (int i = 0; i < (1 << 20); ++i) block[i] = (unsigned char)((x = x * 1103515245u + 12345u) >> 24);
  // Writes whole 1 MB blocks until the size is reached, so a size that is not a multiple of 1 MB
  // is rounded up.
  for (unsigned long long done = 0; done < size; done += 1 << 20) {
    block[0] ^= (unsigned char)done;  // every block differs a little
    DWORD put;
    if (!WriteFile(h, block.get(), 1 << 20, &put, nullptr)) break;
  }
  CloseHandle(h);
  return true;
}

size_t PeakWorkingSet() {
  PROCESS_MEMORY_COUNTERS pmc = {};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return pmc.PeakWorkingSetSize;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring folder = argc > 1 ? argv[1] : L".";
  std::wstring small = folder + L"\\crc-512mb.bin", large = folder + L"\\crc-1gb.bin";
  const unsigned long long kSmall = 512ull << 20, kLarge = 1024ull << 20;
  if (!MakeFile(small, kSmall) || !MakeFile(large, kLarge)) {
    fprintf(stderr, "cannot write the test files in %ls\n", folder.c_str());
    return 1;
  }
  std::unique_ptr<CrcTable> table(new CrcTable);
  // Crc32Table fills the tables that both the reference loop and the library routines read.
  Crc32Table(table.get());

  // Reference: the byte loop over the same file, read in the same chunks.
  LARGE_INTEGER t0, t1, t2;
  QueryPerformanceCounter(&t0);
  HANDLE h = CreateFileW(small.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[1 << 20]);
  // The reference starts from all ones, does one slice[0] lookup per byte, and is inverted at the
  // end; FileCrc32 must give the same value, or MISMATCH is printed.
  unsigned crcRef = 0xFFFFFFFFu;
  DWORD got;
  while (ReadFile(h, buffer.get(), 1 << 20, &got, nullptr) && got)
    for (DWORD i = 0; i < got; ++i) crcRef = (crcRef >> 8) ^ table->slice[0][(crcRef ^ buffer[i]) & 0xFF];
  crcRef = ~crcRef;
  CloseHandle(h);
  QueryPerformanceCounter(&t1);
  uint32_t crc = 0;
  FileCrc32(*table, small.c_str(), &crc);
  QueryPerformanceCounter(&t2);

  double mb = double(kSmall) / (1 << 20);
  // Throughput is megabytes over seconds: 512 MB in 2 s gives 256 MB/s.
  double ref = mb / Seconds(t0, t1), fast = mb / Seconds(t1, t2);
  // The tables alone, in memory, for the carry-less multiply to be set against.
  std::unique_ptr<unsigned char[]> block(new unsigned char[64 << 20]);
  // 64 MB of fixed in-memory data keeps disk reads out of this comparison.
  for (size_t i = 0; i < (64u << 20); ++i) block[i] = (unsigned char)(i * 2654435761u >> 24);
  LARGE_INTEGER m0, m1, m2;
  QueryPerformanceCounter(&m0);
  uint32_t bySlices = 0;
  // Four passes over 64 MB make the 256 MB that the report divides by; both loops chain from 0
  // over the same data, so their results must agree.
  for (int round = 0; round < 4; ++round) bySlices = Crc32UpdateSlicing(*table, bySlices, block.get(), 64 << 20);
  QueryPerformanceCounter(&m1);
  uint32_t byFolds = 0;
  for (int round = 0; round < 4; ++round) byFolds = Crc32Update(*table, byFolds, block.get(), 64 << 20);
  QueryPerformanceCounter(&m2);

  printf("crc32 reference (byte at a time): %8.1f MB/s\n", ref);
  printf("crc32 FileCrc32 (%s): %8.1f MB/s  (%.2fx the reference)%s\n",
         CpuHasCarrylessMultiply() ? "carry-less multiply" : "slicing-by-16", fast, fast / ref,
         crc == crcRef ? "" : "  MISMATCH");
  // The ratio is slicing time over Crc32Update time, so a value above 1 means Crc32Update is
  // faster.
  printf("in memory, 256 MB: slicing-by-16 %.1f MB/s, Crc32Update %.1f MB/s (%.2fx)%s\n", 256 / Seconds(m0, m1),
         256 / Seconds(m1, m2), Seconds(m0, m1) / Seconds(m1, m2), bySlices == byFolds ? "" : "  MISMATCH");

  // The peak before and after shows what reading the whole 1 GB file through VerifyFile adds to
  // memory.
  size_t before = PeakWorkingSet();
  bool ok = VerifyFile(large.c_str(), kLarge, 0, nullptr);  // wrong CRC on purpose: reads it all
  printf("VerifyFile on 1 GB: peak working set %.1f MB (before %.1f MB)%s\n", PeakWorkingSet() / 1048576.0,
         before / 1048576.0, ok ? "  unexpected match" : "");
  // Both test files are removed; about 1.5 GB of disk is used while the program runs.
  DeleteFileW(small.c_str());
  DeleteFileW(large.c_str());
  return 0;
}

// Helpers of bench/folder_commands.sh, run under Wine:
//   make DIR               writes the generated tree (about 300 MB) into DIR
//   run EXE ARGS...        runs EXE to its end, prints seconds and its peak working set
//   restore FILE [SIZE]    restores a stream in memory (SIZE: the known original size)
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/compressed_file.h"
#include "common/files.h"

namespace {
// Yields -1 when the counters cannot be read; otherwise the peak working set in MiB (bytes divided
// by 1048576).
double PeakMb(HANDLE process) {
  PROCESS_MEMORY_COUNTERS pmc = {};
  pmc.cb = sizeof pmc;
  if (!GetProcessMemoryInfo(process, &pmc, sizeof pmc)) return -1;
  return pmc.PeakWorkingSetSize / 1048576.0;
}

// Words, numbers and markup, like manifests, scripts and documentation.
std::string TextLike(size_t size, uint64_t seed) {
  static const char* syllables[] = {"ver", "tan", "lo", "ri", "plu", "gin", "up", "da", "te", "ma", "ni",
                                    "fest", "ko", "se", "ra", "mod", "ule", "fi", "le", "scr", "ipt", "en"};
  Rng rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    // Each of the 3000 words joins one to three syllables. The 22 in the modulus is the table's
    // entry count, so adding a syllable means changing it.
    for (uint32_t n = 1 + rng.Next() % 3; n; --n) w += syllables[rng.Next() % 22];
    words.push_back(w);
  }
  std::string s;
  s.reserve(size + 200);
  while (s.size() < size) {
    // One draw in eight writes a File element line. The other seven write a line of 4 to 15
    // vocabulary words.
    switch (rng.Next() % 8) {
      case 0:
        s += "  <File Path=\"" + words[rng.Next() % 3000] + "/" + words[rng.Next() % 3000] + ".w5p\" size=\"" +
             std::to_string(rng.Next() % 1000000) + "\"/>\r\n";
        break;
      default:
        for (uint32_t n = 4 + rng.Next() % 12; n; --n) {
          // Zipf-like: a few words are common.
          uint32_t r = rng.Next() % 3000;
          // Squaring skews the index toward the start of the list. For example, r = 1500 gives
          // 750, so half of all draws land in the first quarter of the words. 2999² still fits in
          // 32 bits.
          s += words[(r * r) / 3000];
          s += ' ';
        }
        s += "\r\n";
    }
  }
  // The last appended line usually overshoots, so the result is cut to exactly `size` bytes.
  s.resize(size);
  return s;
}

// Records and code-like bytes with a skewed distribution, like programs and data files.
std::string BinaryLike(size_t size, uint64_t seed) {
  static const unsigned char common[] = {0x00, 0x00, 0x00, 0x00, 0xFF, 0x8B, 0x89, 0x48, 0xE8, 0x83, 0x45,
                                         0x24, 0x0F, 0x85, 0x74, 0xC3, 0x55, 0x5D, 0x01, 0x10, 0x04, 0x08};
  Rng rng(seed);
  std::string s;
  s.reserve(size + 64);
  uint32_t id = 0;
  while (s.size() < size) {
    // One chunk in three is a 256-byte block of 64 host-order 32-bit values. Within each run of
    // 16, the first is an increasing counter, the next three are below 100, and the rest are zero.
    if (rng.Next() % 3 == 0) {
      for (int i = 0; i < 64; ++i) {  // a record: counter, small values, padding
        uint32_t v = i % 16 == 0 ? ++id : (i % 16 < 4 ? rng.Next() % 100 : 0);
        s.append(reinterpret_cast<const char*>(&v), 4);
      }
    } else {
      // Otherwise 256 bytes are written: three in four come from the `common` table (repeated
      // entries are drawn more often), and the fourth is uniformly random.
      for (int i = 0; i < 256; ++i)
        s += (char)(rng.Next() % 4 ? common[rng.Next() % sizeof common] : (unsigned char)rng.Next());
    }
  }
  s.resize(size);
  return s;
}

std::string Incompressible(size_t size, uint64_t seed) {
  Rng rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = (char)rng.Next();
  return s;
}

bool Write(const std::wstring& path, const std::string& data) {
  // Creates each parent folder in turn, starting past the first three characters (a drive root
  // such as C:\). Failures for folders that already exist are ignored.
  for (size_t i = 3; i < path.size(); ++i)
    if (path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  return ReplaceFileContent(path.c_str(), data.data(), data.size());
}

int MakeTree(const std::wstring& dir) {
  const size_t MB = 1 << 20;
  uint64_t seed = 1, total = 0;
  // Each file takes the next seed, so no two files share content. Kind 0 is text, 1 is binary, and
  // anything else is random.
  auto add = [&](const std::wstring& name, int kind, size_t size) {
    std::string data = kind == 0 ? TextLike(size, seed) : kind == 1 ? BinaryLike(size, seed) : Incompressible(size, seed);
    ++seed;
    total += size;
    if (!Write(dir + L"\\" + name, data)) fwprintf(stderr, L"cannot write %ls\n", name.c_str());
  };
  add(L"big\\manual.txt", 0, 50 * MB);
  add(L"big\\core.dll", 1, 50 * MB);
  add(L"big\\textures.pak", 2, 25 * MB);
  add(L"mid\\catalog.xml", 0, 20 * MB);
  add(L"mid\\viewer.exe", 1, 15 * MB);
  add(L"mid\\movie.bin", 2, 10 * MB);
  add(L"mid\\notes.txt", 0, 10 * MB);
  // The fixed seed keeps the sizes the same on every run. Plug-ins range from 1 MiB to just under
  // 4 MiB, docs from 10,000 to 409,999 bytes, and small files from 0 to 1,999 bytes.
  Rng rng(99);
  for (int i = 0; i < 30; ++i)
    add(L"plugins\\p" + std::to_wstring(i / 10) + L"\\module" + std::to_wstring(i) + L".w5p", i % 3,
        1 * MB + rng.Next() % (3 * MB));
  for (int i = 0; i < 200; ++i)
    add(L"docs\\d" + std::to_wstring(i / 40) + L"\\page" + std::to_wstring(i) + L".dat", i % 3,
        10000 + rng.Next() % 400000);
  for (int i = 0; i < 100; ++i)
    add(L"small\\f" + std::to_wstring(i) + L".cfg", i % 3, rng.Next() % 2000);
  // The file count is fixed by hand: 7 named files plus the three loops. It must be updated
  // whenever a loop bound changes.
  printf("generated %.1f MB in %d files\n", total / 1048576.0, 7 + 30 + 200 + 100);
  return 0;
}

int RunChild(int argc, wchar_t** argv) {
  ChildRun run;
  if (!RunChildMeasured(argc, argv, 2, &run)) {
    fprintf(stderr, "cannot start (%lu)\n", GetLastError());
    return 1;
  }
  printf("%.2f s, cpu %.2f s, peak working set %.1f MB\n", run.seconds, run.cpuSeconds, run.peakMb);
  return 0;
}

int Restore(const wchar_t* path, size_t expected) {
  std::string data;
  // Only the restore is timed below; reading the file happens before the clock starts.
  if (!ReadWholeFile(path, data)) return 1;
  double t0 = Now();
  bool ok = RestoreBuffer(data, expected);
  double t1 = Now();
  printf("%s %.1f MB in %.2f s (%.0f MB/s), peak working set %.1f MB\n", ok ? "restored" : "FAILED",
         data.size() / 1048576.0, t1 - t0, data.size() / 1048576.0 / (t1 - t0), PeakMb(GetCurrentProcess()));
  return ok ? 0 : 1;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"make" && argc == 3) return MakeTree(argv[2]);
  if (mode == L"run" && argc >= 3) return RunChild(argc, argv);
  // With no SIZE argument, expected is 0.
  if (mode == L"restore" && argc >= 3) return Restore(argv[2], argc > 3 ? (size_t)_wtoi64(argv[3]) : 0);
  fprintf(stderr, "usage: bench_folder make DIR | run EXE ARGS... | restore FILE [SIZE]\n");
  return 2;
}

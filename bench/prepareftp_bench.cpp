// Helpers of bench/prepareftp.sh, run under Wine:
//   make DIR          writes a release workspace into DIR: "released" and
//                     "updated", two products, about 1,000 files and 300 MB
//                     per release, a third of the files changed
//   run EXE ARGS...   runs EXE in the current folder to its end, prints the
//                     seconds and its peak working set
#include <windows.h>
#include <psapi.h>

#include "bench/bench_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {
// Text-like content (compresses about 3:1 with bzip2), so compression, not
// the disk, dominates as it does for real releases.
std::string Content(uint32_t seed, size_t size) {
  static const char* words[] = {"vertex", "mesh", "render", "shader", "plugin", "normal", "scene", "light",
                                "camera", "texture", "0.25", "1024", "node", "frame", "matrix", "blend"};
  Rng rng(seed);
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) {
    uint32_t r = rng.Next();
    text += words[r & 15];
    text += (r >> 8) % 11 == 0 ? '\n' : ' ';
    if ((r >> 12) % 7 == 0) text += char('a' + (r >> 16) % 26);
  }
  text.resize(size);
  return text;
}

bool WriteFileAll(const std::wstring& path, const std::string& data) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(f, data.data(), (DWORD)data.size(), &written, nullptr) && written == data.size();
  CloseHandle(f);
  return ok;
}

int Make(const std::wstring& dir) {
  const wchar_t* products[] = {L"Meridel.5.0", L"Vx Studio.6.0"};
  const int kFiles = 1000;
  uint64_t total = 0;
  int changed = 0;
  CreateDirectoryW(dir.c_str(), nullptr);
  for (const wchar_t* side : {L"\\released", L"\\updated"}) CreateDirectoryW((dir + side).c_str(), nullptr);
  Rng sizes(7);
  for (int i = 0; i < kFiles; ++i) {
    const wchar_t* product = products[i % 2];
    wchar_t folder[64], name[64];
    _snwprintf(folder, 64, L"%s\\data%02d", product, (i / 2) % 20);
    folder[63] = 0;
    _snwprintf(name, 64, L"\\file%04d.dat", i);
    name[63] = 0;
    // Mostly small files and some of several MB; about 300 KB on average.
    uint32_t r = sizes.Next();
    size_t size = (r % 10 == 0) ? 1000000 + r % 3000000 : 20000 + r % 300000;
    std::string data = Content(i, size);
    for (const wchar_t* side : {L"\\released\\", L"\\updated\\"}) {
      CreateDirectoryW((dir + side + product).c_str(), nullptr);
      CreateDirectoryW((dir + side + folder).c_str(), nullptr);
      std::string written = data;
      if (side[1] == L'u' && i % 3 == 0) {
        written[written.size() / 2] ^= 0x20;  // a third of the files changed
        written += "patched";
      }
      if (!WriteFileAll(dir + side + folder + name, written)) {
        fprintf(stderr, "cannot write %ls\n", (dir + side + folder + name).c_str());
        return 1;
      }
      if (side[1] == L'u') {
        total += written.size();
        if (i % 3 == 0) ++changed;
      }
    }
  }
  printf("release: %d files, %.1f MB, %d changed\n", kFiles, total / 1048576.0, changed);
  return 0;
}

int Run(int argc, wchar_t** argv) {
  ChildRun run;
  if (!RunChildMeasured(argc, argv, 2, &run)) {
    fprintf(stderr, "cannot start %ls\n", argv[2]);
    return 1;
  }
  printf("%.2f s, peak working set %.1f MB\n", run.seconds, run.peakMb);
  return 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"make" && argc == 3) return Make(argv[2]);
  if (mode == L"run" && argc >= 3) return Run(argc, argv);
  fprintf(stderr, "usage: bench_prepareftp make DIR | run EXE ARGS...\n");
  return 2;
}

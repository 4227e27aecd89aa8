// Probe of a folder of 300 copies of one test plug-in against a bare
// LoadLibraryEx/FreeLibrary loop over the same files, in the same run: the
// describing (guarded requests, attach and detach, registrations) should add
// little to the loading itself.
#include <windows.h>

#include <cstdio>
#include <string>

#include "plugins/probe.h"

namespace {
constexpr int kCopies = 300;
constexpr int kRounds = 3;

double Now() {
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) / double(f.QuadPart);
}

double LoadLoop(const std::wstring& folder) {
  double start = Now();
  for (int i = 0; i < kCopies; ++i) {
    wchar_t name[32];
    _snwprintf(name, 32, L"p%03d.w5p", i);
    HMODULE m = LoadLibraryExW((folder + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (m) FreeLibrary(m);
  }
  return Now() - start;
}

double Probe(const std::wstring& folder) {
  ClearRecords();
  double start = Now();
  ProbeFolder(folder.c_str());
  return Now() - start;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fwprintf(stderr, L"usage: bench_probe <work folder> <plug-in .w5p>\n");
    return 2;
  }
  std::wstring folder = std::wstring(argv[1]) + L"\\plugins\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  for (int i = 0; i < kCopies; ++i) {
    wchar_t name[32];
    _snwprintf(name, 32, L"p%03d.w5p", i);
    if (!CopyFileW(argv[2], (folder + name).c_str(), FALSE)) {
      fwprintf(stderr, L"cannot copy %s\n", argv[2]);
      return 1;
    }
  }
  CreateRecordStore();
  LoadLoop(folder);  // warm the file cache
  double bestLoad = 1e9, bestProbe = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    double load = LoadLoop(folder), probe = Probe(folder);
    if (load < bestLoad) bestLoad = load;
    if (probe < bestProbe) bestProbe = probe;
    wprintf(L"round %d: LoadLibraryEx/FreeLibrary %.3f s, probe %.3f s\n", round + 1, load, probe);
  }
  size_t described = 0;
  for (size_t i = 0; i < RecordCount(); ++i) described += RecordAt(i)->LoadStatus == kPluginLoaded;
  wprintf(L"%d plug-ins (%u described): load loop %.3f s (%.2f ms each), probe %.3f s (%.2f ms each), ratio %.2f\n",
          kCopies, unsigned(described), bestLoad, bestLoad * 1000 / kCopies, bestProbe, bestProbe * 1000 / kCopies,
          bestProbe / bestLoad);
  DestroyRecordStore();
  return 0;
}

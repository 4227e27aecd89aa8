// The viewer on a real model: open and first frame through Lumiscope::Control
// in an 800 x 600 window, next to the parse of the same file alone (read and
// load, no window), their ratio; then frames per second while orbiting.
// With --load, one file's read and load alone in this process: its outcome,
// seconds and the process's peak memory (one process per file, as the peak
// never goes down).
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/viewer_host.h"
#include "viewer/scene_io/fetch.h"
#include "viewer/scene_io/scene_loader.h"
#include "viewer/viscard/lumiscope.h"

namespace {

// Each open takes tens of milliseconds and one in a few is slowed by the
// machine: the best of ten, and the median beside it, are steady where the
// best of three was not (ratios of 1.6 to 2.2 from one build).
constexpr int kRounds = 10;
constexpr int kWidth = 800, kHeight = 600;

double ParseAlone(const std::wstring& file) {
  double start = Now();
  std::vector<uint8_t> bytes;
  std::wstring error;
  LoadLimits limits;
  if (!FetchLocation(file, bytes, error, nullptr, limits.maxFileBytes)) return -1;
  LoadResult r = LoadScene(bytes, file, ResourcesBeside(file, limits.maxFileBytes), limits);
  return r.scene ? Now() - start : -1;
}

int LoadAlone(const std::wstring& file) {
  double start = Now();
  std::vector<uint8_t> bytes;
  std::wstring error;
  LoadLimits limits;
  LoadResult r;
  if (!FetchLocation(file, bytes, error, nullptr, limits.maxFileBytes)) r.error = error;
  else r = LoadScene(bytes, file, ResourcesBeside(file, limits.maxFileBytes), limits);
  double seconds = Now() - start;
  PROCESS_MEMORY_COUNTERS counters = {sizeof counters};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  size_t name = file.find_last_of(L"\\/");
  std::wstring shortName = name == std::wstring::npos ? file : file.substr(name + 1);
  std::wstring outcome;
  if (r.scene) {
    size_t triangles = 0;
    for (const Mesh& m : r.scene->meshes)
      for (const Primitive& p : m.primitives) triangles += p.indices.size() / 3;
    outcome = L"opened (" + std::to_wstring(r.scene->Nodes().size()) + L" nodes, " + std::to_wstring(triangles) +
              L" triangles, " + std::to_wstring(r.scene->textures.size()) + L" pictures)";
  } else {
    outcome = L"refused: " + r.error;
  }
  wprintf(L"%-22ls %7.2f s  peak working set %6.0f MB  %ls\n", shortName.c_str(), seconds,
          counters.PeakWorkingSetSize / 1048576.0, outcome.c_str());
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--load") return LoadAlone(argv[2]);
  if (argc < 2) {
    fwprintf(stderr, L"usage: bench_viewer <scene file> | --load <scene file>\n");
    return 2;
  }
  std::wstring file = argv[1];
  HWND host = CreateViewerHost(L"viewer bench", kWidth, kHeight);
  Lumiscope::Control control;
  if (!control.Open(host)) {
    fwprintf(stderr, L"the viewer cannot open in a window\n");
    return 1;
  }
  OpenWatcher opened(&control);
  ParseAlone(file);  // warm the file cache
  std::vector<double> parses, opens;
  for (int round = 0; round < kRounds; ++round) {
    double parse = ParseAlone(file);
    if (parse < 0) {
      fwprintf(stderr, L"%ls does not load\n", file.c_str());
      return 1;
    }
    parses.push_back(parse);
    opened.done = false;
    double start = Now();
    control.OpenLocation(file, L"", L"", L"", 0, 0);
    // The viewer reports the open once its first frame is shown.
    PumpMessagesUntil([&] { return opened.done; }, 300000);
    opens.push_back(Now() - start);
    if (!opened.success) {
      fwprintf(stderr, L"the viewer did not open %ls\n", file.c_str());
      return 1;
    }
  }
  Lumiscope::T3DView* view = control.GetMainWindow()->GetSceneWindow();
  int frames = 0;
  double start = Now(), elapsed = 0;
  while ((elapsed = Now() - start) < 3.0) {
    view->camera().Orbit(0.02, 0.004);
    view->UpdateRender(1);
    ++frames;
  }
  // The last frame's readback waits for every queued one.
  std::vector<uint8_t> rgb;
  int w, h;
  view->ReadPixels(&rgb, &w, &h);
  elapsed = Now() - start;
  size_t triangles = 0;
  for (const Mesh& m : control.GetScene()->scene()->meshes)
    for (const Primitive& p : m.primitives) triangles += p.indices.size() / 3;
  wprintf(L"model: %ls (%zu triangles)\n", file.c_str(), triangles);
  std::sort(parses.begin(), parses.end());
  std::sort(opens.begin(), opens.end());
  const double bestParse = parses.front(), bestOpen = opens.front();
  const double medianParse = parses[kRounds / 2], medianOpen = opens[kRounds / 2];
  wprintf(L"parse alone (baseline): %.3f s, best of %d (median %.3f s)\n", bestParse, kRounds, medianParse);
  wprintf(L"open + first frame at %dx%d: %.3f s, best of %d (median %.3f s)\n", kWidth, kHeight, bestOpen, kRounds,
          medianOpen);
  wprintf(L"ratio open / parse: %.2f, of the medians %.2f (goal at most 1.5)\n", bestOpen / bestParse,
          medianOpen / medianParse);
  wprintf(L"orbiting at %dx%d: %.1f frames per second (%d frames in %.2f s; goal at least 60)\n", kWidth, kHeight,
          frames / elapsed, frames, elapsed);
  control.Close();
  DestroyWindow(host);
  return 0;
}

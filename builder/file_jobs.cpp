#include "builder/file_jobs.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "app/progress.h"
#include "common/compressed_file.h"
#include "common/handles.h"

unsigned DefaultFileJobThreads() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::max(1u, std::min<unsigned>(info.dwNumberOfProcessors, 4u));
}

namespace {
struct Shared {
  size_t count = 0;
  const FileJobWork* work = nullptr;
  std::atomic<size_t> next{0};
  std::atomic<size_t> finished{0};
  std::atomic<size_t> lastStarted{0};
  std::atomic<bool> stop{false};
  HANDLE progressed = nullptr;  // auto-reset: set whenever an item finishes
};

void RunOne(Shared& s, size_t index) {
  s.lastStarted.store(index);
  try {
    (*s.work)(index);
  } catch (...) {
    // The item is lost, not the run.
  }
  s.finished.fetch_add(1);
  if (s.progressed) SetEvent(s.progressed);
}

void WorkerLoop(Shared& s) {
  CodecMemoryScope keep;  // the codec's blocks serve every item of this thread
  for (;;) {
    if (s.stop.load()) return;
    size_t index = s.next.fetch_add(1);
    if (index >= s.count) return;
    RunOne(s, index);
  }
}

FileJobsState Snapshot(const Shared& s) {
  FileJobsState state;
  state.count = s.count;
  state.started = std::min(s.next.load(), s.count);
  state.finished = s.finished.load();
  state.lastStarted = s.lastStarted.load();
  return state;
}
}  // namespace

size_t RunFileJobs(size_t count, const FileJobWork& work, const FileJobIdle& idle, unsigned threads) {
  Shared s;
  s.count = count;
  s.work = &work;
  KernelHandle progressed(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  s.progressed = progressed.get();
  if (threads == 0) threads = DefaultFileJobThreads();
  threads = (unsigned)std::min<size_t>(threads, count);

  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) {
    try {
      pool.emplace_back(WorkerLoop, std::ref(s));
    } catch (...) {
      break;  // fewer threads than asked; the ones running (or this thread) do the rest
    }
  }

  if (pool.empty()) {
    // No thread could be started: do the items here, between pumps.
    CodecMemoryScope keep;
    for (;;) {
      PumpMessages();
      if (!idle(Snapshot(s))) break;
      size_t index = s.next.fetch_add(1);
      if (index >= count) break;
      RunOne(s, index);
    }
  } else {
    // Wait for the workers while keeping the windows alive.
    for (;;) {
      bool done = s.finished.load() >= std::min(s.next.load(), count) && (s.stop.load() || s.next.load() >= count);
      PumpMessages();
      if (!idle(Snapshot(s))) s.stop.store(true);
      if (done) break;
      if (s.progressed)
        MsgWaitForMultipleObjects(1, &s.progressed, FALSE, 50, QS_ALLINPUT);
      else
        Sleep(20);
    }
    for (std::thread& t : pool) t.join();
  }
  size_t ran = s.finished.load();
  return ran;
}

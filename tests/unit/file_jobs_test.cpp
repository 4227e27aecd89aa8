// The worker pool: every item exactly once, progress seen on the calling thread, stop.
#include "builder/file_jobs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <vector>

TEST(FileJobs, EveryItemRunsOnceOffTheCallingThreadAndIdleSeesTheEnd) {
  const size_t kCount = 200;
  // One atomic counter per item because items run on pool threads; any final count other than 1
  // means an item was skipped or handed out twice.
  std::vector<std::atomic<int>> runs(kCount);
  std::vector<DWORD> threadOf(kCount);
  DWORD self = GetCurrentThreadId();
  FileJobsState last;
  size_t idleCalls = 0;
  size_t ran = RunFileJobs(
      kCount,
      [&](size_t i) {
        runs[i].fetch_add(1);
        threadOf[i] = GetCurrentThreadId();
        // Items 0, 50, 100 and 150 sleep 20 ms, so work is still pending while idle runs on the
        // calling thread.
        if (i % 50 == 0) Sleep(20);
        if (i == 7) throw 1;  // lost item, not a lost run
      },
      [&](const FileJobsState& s) {
        EXPECT_EQ(GetCurrentThreadId(), self);
        EXPECT_LE(s.finished, s.started);
        ++idleCalls;
        last = s;
        return true;
      },
      2);
  EXPECT_EQ(ran, kCount);
  EXPECT_EQ(last.finished, kCount);
  EXPECT_EQ(last.started, kCount);
  EXPECT_GE(idleCalls, 1u);
  for (size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_NE(threadOf[i], self) << i;
  }
}

TEST(FileJobs, IdleReturningFalseStopsHandingOutItems) {
  std::atomic<size_t> runs{0};
  // Idle turns false once four items have finished; items already handed out still complete, so
  // the result equals the observed runs, at least 4 and under 1000.
  size_t ran = RunFileJobs(
      1000, [&](size_t) { runs.fetch_add(1); Sleep(5); },
      [&](const FileJobsState& s) { return s.finished < 4; }, 2);
  EXPECT_EQ(ran, runs.load());
  EXPECT_GE(ran, 4u);
  EXPECT_LT(ran, 1000u);
}

TEST(FileJobs, EmptyListCallsIdleOnceAndReturns) {
  int idle = 0;
  // The job fails the test if it ever runs; with no items, idle is still called once and the
  // result is 0.
  EXPECT_EQ(RunFileJobs(0, [](size_t) { FAIL(); }, [&](const FileJobsState&) { ++idle; return true; }), 0u);
  EXPECT_EQ(idle, 1);
}

// A small pool of worker threads for independent per-file work (compressing or
// restoring files, one file per item), driven from the main thread, which keeps
// pumping messages so that the progress window stays alive.
//
//   RunFileJobs(files.size(),
//               [&](size_t i) { /* worker thread: handle files[i] */ },
//               [&](const FileJobsState& s) { /* main thread: progress */ return true; });
//
// Contract:
// - Call it on the main thread. It returns when every handed-out item has finished.
// - `work` runs on the worker threads, once per item, items handed out in index
//   order (so sort the items first: largest first keeps both cores busy to the
//   end). It must not touch windows, the log or other main-thread state, and must
//   report its results through its own memory (one slot per item, or atomics).
//   An exception leaving `work` ends that item only.
// - `idle` runs on the calling thread after the message queue was pumped: about
//   every 50 ms while items are in flight, whenever an item finishes, and once
//   more after the last one. Returning false stops handing out further items;
//   items already started still finish.
// - Memory: at most `threads` items are in flight at once, so the caller holds
//   the data of those items only, never of the whole list. Each worker keeps
//   the codec's blocks from item to item (CodecMemoryScope) until it ends.
// - Each item's result must not depend on which thread ran it or when, so the
//   output is the same as running the items one after another.
#pragma once
#include <cstddef>
#include <functional>

struct FileJobsState {
  size_t count = 0;        // items in the list
  size_t started = 0;      // items handed out so far
  size_t finished = 0;     // items whose work has returned
  size_t lastStarted = 0;  // index of the item handed out last (valid when started > 0)
};

using FileJobWork = std::function<void(size_t index)>;
using FileJobIdle = std::function<bool(const FileJobsState& state)>;

// Worker threads used when `threads` is 0: one per processor, at most 4 (each
// in-flight item holds its input and output in memory in a 32-bit process).
unsigned DefaultFileJobThreads();

// Runs work(0) ... work(count - 1) on `threads` worker threads (0: the default).
// Returns the number of items whose work ran (count unless `idle` stopped it).
size_t RunFileJobs(size_t count, const FileJobWork& work, const FileJobIdle& idle, unsigned threads = 0);

// The checks of staged files from a signed site, on a worker thread while the
// next file is fetched: size, CRC-32 and SHA-256 from one read. Hashing
// through CNG is slower than copying under Wine, and the two need not wait
// for each other: one core fetches and restores, the other checks what is
// already staged. Owned by the thread that stages; the worker only reads the
// files it is given and stops between blocks when told.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/site_crypto.h"

class StagedDigests {
public:
  enum class Outcome {
    kMatches,
    kNotTheFile,  // size or CRC-32 differ from the manifest, or it cannot be read
    kNotSigned,   // the manifest's file, but not the SHA-256 that the signed site lists
  };
  struct Job {
    size_t index = 0;       // the caller's number for the file
    std::wstring path;      // the staged file
    std::wstring source;    // where it came from, for messages
    bool fromLocalCopy = false;
    uint64_t size = 0;      // what the manifest lists
    uint32_t crc = 0;
    Sha256Digest digest;
    Outcome outcome = Outcome::kMatches;
  };

  StagedDigests() = default;
  ~StagedDigests() { Stop(); }
  StagedDigests(const StagedDigests&) = delete;
  StagedDigests& operator=(const StagedDigests&) = delete;

  // Queues a file; the worker starts with the first. False when no thread
  // could be had: the caller then checks the file itself (Check).
  bool Add(Job job);
  // Jobs checked since the last call whose file did not match, with their
  // outcome, in the order they were added.
  std::vector<Job> TakeMismatches();
  // Waits until every queued job is checked, calling `pump` about every 50 ms;
  // false as soon as `cancelled` says so (the worker is stopped then).
  bool Wait(void (*pump)(), bool (*cancelled)());
  // Drops the jobs not begun, ends the one under way between two blocks and
  // joins the worker: the staged files are free to go afterwards.
  void Stop();

  // The check itself, on the calling thread; false when `stop` (may be
  // null) was set.
  static bool Check(const Job& job, const std::atomic<bool>* stop, Outcome* outcome);

private:
  void Work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> pending_;
  std::vector<Job> mismatches_;
  bool busy_ = false;
  bool stopping_ = false;
  std::atomic<bool> abandon_{false};
  std::thread worker_;
};

/*
 * Checks staged files on one worker thread that is started lazily. Add queues a Job under the
 * mutex and starts the worker with the first one. Work takes the jobs in order, checks each
 * outside the lock with Check, and keeps only those that did not match. Wait polls until both
 * queue and worker are idle. Stop drops the queue and sets abandon_ so that a running Check ends
 * between blocks, then joins the worker.
 */
#include "update/staged_digests.h"

#include <windows.h>

#include <memory>
#include <utility>

#include "common/compressed_file.h"
#include "common/crc32.h"
#include "common/handles.h"

namespace {
constexpr DWORD kBlock = 1u << 20;
}  // namespace

bool StagedDigests::Check(const Job& job, const std::atomic<bool>* stop, Outcome* outcome) {
  *outcome = Outcome::kNotTheFile;
  // Nobody may write the file while it is read.
  FileHandle file(CreateFileW(job.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return true;
  ThreadBlock block(kBlock);
  if (!block) return true;
  Sha256 hash;
  uint32_t crc = 0;
  uint64_t size = 0;
  for (;;) {
    if (stop && *stop) return false;
    DWORD got = 0;
    if (!ReadFile(file.get(), block.get(), kBlock, &got, nullptr)) return true;
    if (got == 0) break;
    size += got;
    // Reading stops once the file outgrows its listed size, so an oversized file is not read to
    // its end.
    if (size > job.size) return true;
    crc = Crc32Update(SharedCrcTable(), crc, block.get(), got);
    if (!hash.Add(block.get(), got)) return true;
  }
  if (size != job.size || crc != job.crc) return true;
  Sha256Digest digest;
  *outcome = hash.Finish(&digest) && digest == job.digest ? Outcome::kMatches : Outcome::kNotSigned;
  return true;
}

bool StagedDigests::Add(Job job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return false;
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread(&StagedDigests::Work, this);
    } catch (...) {
      return false;
    }
  }
  pending_.push_back(std::move(job));
  changed_.notify_all();
  return true;
}

std::vector<StagedDigests::Job> StagedDigests::TakeMismatches() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Job> taken;
  taken.swap(mismatches_);
  return taken;
}

bool StagedDigests::Wait(void (*pump)(), bool (*cancelled)()) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (pending_.empty() && !busy_) return true;
      changed_.wait_for(lock, std::chrono::milliseconds(50));
      if (pending_.empty() && !busy_) return true;
    }
    if (cancelled()) {
      Stop();
      return false;
    }
    pump();
  }
}

void StagedDigests::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    abandon_ = true;
    pending_.clear();
    changed_.notify_all();
  }
  // The join happens outside the lock because the worker needs the mutex to see stopping_ and
  // return.
  if (worker_.joinable()) worker_.join();
}

void StagedDigests::Work() {
  CodecMemoryScope keep;  // one read buffer for every file
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    Job job = std::move(pending_.front());
    pending_.pop_front();
    // This is set before the lock is released, so Wait never sees an empty queue and an idle
    // worker while this job is still being read.
    busy_ = true;
    lock.unlock();
    bool finished = Check(job, &abandon_, &job.outcome);
    lock.lock();
    busy_ = false;
    // A job cut short by Stop is dropped rather than reported, and matching jobs are dropped too.
    if (finished && job.outcome != Outcome::kMatches) mismatches_.push_back(std::move(job));
    changed_.notify_all();
  }
}

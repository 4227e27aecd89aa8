#include "update/staged_digests.h"

#include <utility>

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
  if (worker_.joinable()) worker_.join();
}

void StagedDigests::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    Job job = std::move(pending_.front());
    pending_.pop_front();
    busy_ = true;
    lock.unlock();
    Sha256Digest got;
    uint64_t size = 0;
    bool matches = Sha256OfFile(job.path.c_str(), &got, &size, &abandon_) && size == job.size && got == job.digest;
    lock.lock();
    busy_ = false;
    if (!matches && !abandon_) mismatches_.push_back(std::move(job));
    changed_.notify_all();
  }
}

#pragma once
// Reads a scene or a resource from where the user named it: http and https
// through WinINet, local paths and file: URLs from the disk. Blocking; call it
// off the UI thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/scene_io/scene_loader.h"

// Called as bytes arrive; false cancels. total is 0 when unknown.
using FetchProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Stops fetches from another thread at once: Cancel() sets the flag that the
// fetches and loaders read, and closes the network handles the fetches have
// open, so that a read blocked on a slow server returns.
class FetchCancel {
 public:
  FetchCancel() = default;
  ~FetchCancel() = default;
  FetchCancel(const FetchCancel&) = delete;
  FetchCancel& operator=(const FetchCancel&) = delete;

  void Cancel();
  bool cancelled() const { return flag_.load(); }
  const std::atomic<bool>* flag() const { return &flag_; }

  // For the fetch: Watch hands a handle over to be closed on cancel (false,
  // and the caller closes it, when cancelled already); Unwatch takes it back
  // (false when Cancel closed it).
  bool Watch(void* handle);
  bool Unwatch(void* handle);

 private:
  std::mutex mutex_;
  std::atomic<bool> flag_{false};
  std::vector<void*> handles_;
};

// Reads the whole location into out. Fails (with a text for the user) on any
// HTTP status but 200, on more than maxBytes, on cancel and on network errors.
// cancel, when given, stops it (with the rest of progress's say). source,
// when given, receives where the answer came from after any redirects
// (empty when no server answered).
bool FetchLocation(const std::wstring& location, std::vector<uint8_t>& out, std::wstring& error,
                   const FetchProgress& progress, uint64_t maxBytes, FetchCancel* cancel = nullptr,
                   std::wstring* source = nullptr);

// A reader of the files a scene names, confined below the location's folder
// or URL base: it refuses "..", absolute paths, drive letters, schemes and
// device names (NUL, COM1, aux.bin ...), and locally anything reached through
// a link. cancel, when given, stops its reads;
// it must outlive the reader.
ResourceReader ResourcesBeside(const std::wstring& location, uint64_t maxBytes, FetchCancel* cancel = nullptr);

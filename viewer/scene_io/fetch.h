#pragma once
// Reads a scene or a resource from where the user named it: http and https
// through WinINet, local paths and file: URLs from the disk. Blocking; call it
// off the UI thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "viewer/scene_io/scene_loader.h"

// Called as bytes arrive; false cancels. total is 0 when unknown.
using FetchProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Stops fetches from another thread at once: a fetch waiting on the network
// gives its transfer up (which ends by itself, whenever the system lets it),
// and the loaders read the flag too.
class FetchCancel {
 public:
  FetchCancel() = default;
  ~FetchCancel() = default;
  FetchCancel(const FetchCancel&) = delete;
  FetchCancel& operator=(const FetchCancel&) = delete;

  void Cancel() { flag_ = true; }
  bool cancelled() const { return flag_.load(); }
  const std::atomic<bool>* flag() const { return &flag_; }

 private:
  std::atomic<bool> flag_{false};
};

// How long an http(s) transfer may take, measured outside the system's
// network calls (their own time-outs do not fire everywhere): until the
// status and headers are in, the longest silence within the body, and all of
// it. Passing one fails the fetch with a text that says which.
struct FetchDeadlines {
  uint32_t headersMs = 30000;
  uint32_t silenceMs = 30000;
  uint32_t totalMs = 10 * 60000;
};

// Reads the whole location into out. Fails (with a text for the user) on any
// HTTP status but 200, on more than maxBytes, on cancel and on network errors.
// cancel, when given, stops it (with the rest of progress's say). Waits no
// longer than the deadlines, however the server behaves. source, when given,
// receives where the answer came from after any redirects (empty when no
// server answered).
bool FetchLocation(const std::wstring& location, std::vector<uint8_t>& out, std::wstring& error,
                   const FetchProgress& progress, uint64_t maxBytes, FetchCancel* cancel = nullptr,
                   const FetchDeadlines& deadlines = FetchDeadlines(), std::wstring* source = nullptr);

// A reader of the files a scene names, confined below the location's folder
// or URL base: it refuses "..", absolute paths, drive letters, schemes and
// device names (NUL, COM1, aux.bin ...), and locally anything reached through
// a link. cancel, when given, stops its reads;
// it must outlive the reader.
ResourceReader ResourcesBeside(const std::wstring& location, uint64_t maxBytes, FetchCancel* cancel = nullptr);

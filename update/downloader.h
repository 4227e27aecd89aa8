// Fetching one file of an update site: over HTTP or HTTPS through WinINet, or
// from a folder path, so that a site can also be a folder. A body that is a
// bzip2 stream is handed back restored. Main (user-interface) thread only:
// the open of an HTTP address runs on a worker thread while this thread keeps
// dispatching messages, so the progress window and its Cancel button stay
// alive; every read runs here between message pumps. A server that sends
// nothing for 60 s ends the download, whether it stalls in the open or in the
// body. At most 10 redirects are followed, never from https to http, each
// one logged.
#pragma once
#include <cstdint>
#include <string>

#include "common/site_crypto.h"

// Why a download failed; the numbers are shown to users and kept in logs.
enum DownloadCode : uint32_t {
  kDownloadNoInternet = 1,     // the root Internet handle could not be opened
  kDownloadCannotOpen = 2,     // the address could not be opened: its certificate is not trusted, it did not
                               // answer within 60 s, or its redirects were refused
  kDownloadNotFound = 3,       // HTTP status other than 200 (or a redirect to nowhere), or a local file that
                               // cannot be opened
  kDownloadUnknownReady = 4,   // asking how many bytes are ready failed
  kDownloadReceiveFailed = 5,  // a read failed or stalled for 60 s, the body was shorter than announced, or too
                               // large
  kDownloadExtractFailed = 6,  // a bzip2 body could not be restored (damaged, or larger than it may be)
  kDownloadAborted = 7,        // the user pressed Cancel
};

// The most a download with no expected size may bring: manifests are small,
// and a hostile server must not fill the address space.
constexpr uint32_t kMaxUnsizedDownload = 256u << 20;

// Fetches `address` into `body`. `expectedSize` (may be null) is the size the
// manifest gives for the file: the first room when the server announces no
// length, the most that the file may restore to, and so the most that its body
// may be. True with `*status` the body's size (an empty body is an empty file);
// false with `*status` a DownloadCode and `body` empty.
bool DownloadToMemory(const wchar_t* address, uint32_t* status, const uint32_t* expectedSize, std::string* body);

// As DownloadToMemory, but the body goes in chunks to a temporary file beside
// `target`, replaces it when complete, and is then restored in place in
// chunks when it is a bzip2 stream: memory stays at a few buffers whatever
// the file's size. On failure `target` is removed. `*status` is the file's
// size or the code.
bool DownloadToFile(const wchar_t* address, const wchar_t* target, uint32_t* status, const uint32_t* expectedSize);

// What one staged file's transfer belongs to. Its body is kept at `partial`
// until it is whole, with a sidecar (`partial` + ".resume") naming the
// address, the entry and the server's validator: a transfer broken off, in
// this run or an earlier one, goes on from where it stopped only for the same
// entry from the same, unchanged source. Both files are untrusted: they only
// choose where the transfer goes on, and what arrives is checked whole.
struct ResumeEntry {
  std::wstring partial;
  uint32_t size = 0;  // the entry's size, CRC-32 and (when signed) SHA-256
  uint32_t crc = 0;
  bool hasSha256 = false;
  Sha256Digest sha256;
};

// The sidecar of a partial file.
std::wstring ResumeSidecarPath(const std::wstring& partial);

// As DownloadToFile; a body that breaks off (reset, time-out, closed early)
// is asked for again from where it stopped, up to 3 times after pauses of 1,
// 2 and 4 s (Cancel ends them). With `resume`, the body goes to its partial
// file, kept (with its sidecar) when the transfer breaks off for good or is
// cancelled and dropped on any other failure; without, nothing outlives the
// call. `*resumedAt` (may be null) is the first offset the body went on from,
// 0 when it came from the start in one piece.
bool DownloadToFile(const wchar_t* address, const wchar_t* target, uint32_t* status, const uint32_t* expectedSize,
                    const ResumeEntry* resume, uint64_t* resumedAt);

// The text for a code: the table's, or the code as "0x%08X".
std::wstring DownloadErrorText(uint32_t code);
// "Can't download the file (<text>)" in an error box.
void ShowDownloadError(uint32_t code);

// The modeless "File Download" dialog shown while replacement files are
// fetched; while it is open, status texts and percentages go to it.
void OpenFileDownloadDialog();
void CloseFileDownloadDialog();
void SetDownloadStatus(const wchar_t* text);
void SetDownloadProgress(int percent);

// The Cancel and Settings buttons of the progress window during the manifest
// fetch of an unattended run. Both clear the cancel request.
void AddCancelButtons();
void RemoveCancelButtons();

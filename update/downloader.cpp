#include "update/downloader.h"

#include <windows.h>
#include <commctrl.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "app/globals.h"
#include "app/log.h"
#include "app/progress.h"
#include "common/compressed_file.h"
#include "common/files.h"
#include "common/handles.h"
#include "resources/resource_ids.h"

namespace {
// Non-copyable owner of one WinINet handle.
class InetHandle {
public:
  InetHandle() = default;
  explicit InetHandle(HINTERNET h) : h_(h) {}
  ~InetHandle() { reset(); }
  InetHandle(const InetHandle&) = delete;
  InetHandle& operator=(const InetHandle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HINTERNET h = nullptr) {
    if (h_) InternetCloseHandle(h_);
    h_ = h;
  }

private:
  HINTERNET h_ = nullptr;
};

HWND g_downloadDialog = nullptr;
HWND g_cancelButton = nullptr;
HWND g_settingsButton = nullptr;

// The name a status text shows: what follows the last separator.
std::wstring FileNameOf(const wchar_t* address, bool backslashToo) {
  const wchar_t* name = address;
  for (const wchar_t* p = address; *p; ++p)
    if (*p == L'/' || (backslashToo && *p == L'\\')) name = p + 1;
  return name;
}

void ShowDownloading(const wchar_t* address, bool backslashToo) {
  wchar_t text[1024];
  _snwprintf(text, 1024, L"Downloading %s...", FileNameOf(address, backslashToo).c_str());
  text[1023] = 0;
  SetDownloadStatus(text);
}

int Percent(uint64_t done, uint64_t total) { return total ? (int)(std::min(done, total) * 100 / total) : 0; }

bool Reserve(std::string* s, size_t size) {
  try {
    s->resize(size);
    return true;
  } catch (...) {
    return false;
  }
}

// The address opened on a worker thread; this thread waits for the call to
// return while it dispatches messages.
struct OpenCall {
  HINTERNET root;
  const wchar_t* address;
  HINTERNET result;
  DWORD error;
};

DWORD WINAPI OpenOnWorker(void* parameter) {
  OpenCall* call = static_cast<OpenCall*>(parameter);
  // Reload, raw data, no cache write, no cache on proxies either: the site
  // is read fresh every time. No flag that weakens certificate checks: a
  // site whose certificate is not trusted is not an update site.
  call->result = InternetOpenUrlW(call->root, call->address, nullptr, 0,
                                  INTERNET_FLAG_RELOAD | INTERNET_FLAG_RAW_DATA | INTERNET_FLAG_NO_CACHE_WRITE |
                                      INTERNET_FLAG_PRAGMA_NOCACHE,
                                  0);
  call->error = call->result ? 0 : GetLastError();
  return 0;
}

bool IsCertificateError(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return true;
    default:
      return false;
  }
}

// The most the body may be: a file's stream is never longer than the
// compressor's bound of the file's size, nor is the file stored plain.
uint64_t BodyCeiling(const uint32_t* expectedSize) {
  return expectedSize ? CompressBound(*expectedSize) : kMaxUnsizedDownload;
}

// Where a body goes as it arrives: a buffer in memory, or a file.
class BodySink {
public:
  virtual ~BodySink() = default;
  // The room to expect (the announced or expected length); false when it cannot be had.
  virtual bool Expect(size_t bytes) = 0;
  // Space for `bytes` more at the end; the caller fills it and then calls Put.
  virtual char* Space(size_t bytes) = 0;
  virtual bool Put(size_t bytes) = 0;
  // After the last Put: everything received is in place.
  virtual bool Finish() = 0;
};

class MemorySink : public BodySink {
public:
  MemorySink(std::string* body, uint64_t ceiling) : body_(body), ceiling_(ceiling) {}
  bool Expect(size_t bytes) override {
    capacity_ = std::max<size_t>(bytes, 1);
    return Reserve(body_, capacity_);
  }
  char* Space(size_t bytes) override {
    size_t need = used_ + bytes;
    if (need > capacity_) {
      // Doubling keeps the copies of all growth steps within the body's size.
      size_t grown = std::max<size_t>(need, (size_t)std::min<uint64_t>((uint64_t)capacity_ * 2, ceiling_));
      if (!Reserve(body_, grown)) return nullptr;
      capacity_ = grown;
    }
    return &(*body_)[used_];
  }
  bool Put(size_t bytes) override {
    used_ += bytes;
    return true;
  }
  bool Finish() override {
    body_->resize(used_);
    return true;
  }

private:
  std::string* body_;
  uint64_t ceiling_;
  size_t used_ = 0, capacity_ = 0;
};

// Gathers what arrives in pieces into one buffer and writes it a chunk at a
// time: a write per received piece would cost more than the network.
class FileSink : public BodySink {
public:
  explicit FileSink(ReplacementFile* file) : file_(file), buffer_(new (std::nothrow) char[kChunk]) {}
  bool Expect(size_t) override { return buffer_ != nullptr; }
  char* Space(size_t bytes) override {
    if (bytes > kChunk || (used_ + bytes > kChunk && !Flush())) return nullptr;
    return buffer_.get() + used_;
  }
  bool Put(size_t bytes) override {
    used_ += bytes;
    return true;
  }
  bool Finish() override { return Flush(); }
  static constexpr size_t kChunk = 1 << 20;

private:
  bool Flush() {
    if (used_ && !file_->Write(buffer_.get(), used_)) return false;
    used_ = 0;
    return true;
  }
  ReplacementFile* file_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

uint32_t HttpDownload(const wchar_t* address, const uint32_t* expectedSize, BodySink* sink, uint64_t* received) {
  *received = 0;
  wchar_t agent[64];
  _snwprintf(agent, 64, L"Tessary %hs", kVersionString);
  agent[63] = 0;
  SetDownloadStatus(L"Opening internet connection...");
  PumpMessages();
  InetHandle root(InternetOpenW(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!root) return kDownloadNoInternet;

  SetDownloadStatus(L"Requesting file...");
  if (DownloadCancelRequested) return kDownloadAborted;
  OpenCall call = {root.get(), address, nullptr, 0};
  KernelHandle worker(CreateThread(nullptr, 0, OpenOnWorker, &call, 0, nullptr));
  if (!worker) {
    LogLineW(L"!!! No thread could be started to open %s\n", address);
    return kDownloadCannotOpen;
  }
  // Cancel cannot interrupt the open; wait for it with the window alive.
  for (;;) {
    HANDLE h = worker.get();
    if (MsgWaitForMultipleObjects(1, &h, FALSE, 100, QS_ALLINPUT) == WAIT_OBJECT_0) break;
    PumpMessages();
  }
  InetHandle request(call.result);
  if (DownloadCancelRequested) return kDownloadAborted;
  if (!request) {
    if (IsCertificateError(call.error))
      LogLineW(L"!!! The certificate of %s is not trusted (%s); not downloaded\n", address,
               SystemErrorString(call.error).c_str());
    else
      LogLineW(L"!!! %s could not be opened (error %lu)\n", address, call.error);
    return kDownloadCannotOpen;
  }

  DWORD statusCode = 0, size = sizeof statusCode;
  if (!HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &statusCode, &size, nullptr) ||
      statusCode != 200)
    return kDownloadNotFound;
  DWORD announced = 0;
  size = sizeof announced;
  bool lengthKnown =
      HttpQueryInfoW(request.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &announced, &size, nullptr) !=
      FALSE;
  uint64_t ceiling = BodyCeiling(expectedSize);
  if (lengthKnown && announced > ceiling) {
    LogLineW(L"!!! %s announces %lu bytes, more than it may be; not downloaded\n", address, announced);
    return kDownloadReceiveFailed;
  }
  ShowDownloading(address, false);

  // Room for what was announced (or expected); grown only when more comes.
  size_t room = lengthKnown ? (size_t)announced : (expectedSize ? (size_t)*expectedSize : 1);
  if (!sink->Expect(room)) return kDownloadReceiveFailed;
  uint64_t offset = 0;
  DWORD started = GetTickCount(), lastPump = started;
  for (;;) {
    // Messages are dispatched every 50 ms or so: each pump costs about as
    // much as a small read, and the window needs no more.
    if (GetTickCount() - lastPump >= 50) {
      PumpMessages();
      lastPump = GetTickCount();
    }
    if (DownloadCancelRequested) return kDownloadAborted;
    DWORD ready = 0;
    if (!InternetQueryDataAvailable(request.get(), &ready, 0, 0)) return kDownloadUnknownReady;
    // Nothing more ready: the body is complete (an empty body ends here too).
    if (ready == 0) break;
    if (offset + ready > ceiling) {
      LogLineW(L"!!! %s sends more than it may be; not downloaded\n", address);
      return kDownloadReceiveFailed;
    }
    // The system reports a few kilobytes ready at a time; reading only that
    // much costs a call per few kilobytes. Ask for what arrives in about a
    // tenth of a second at the rate seen so far (a read waits until it has
    // that much), so the window stays responsive on slow links too.
    DWORD elapsed = GetTickCount() - started;
    uint64_t want = ready;
    if (elapsed > 0) want = std::max<uint64_t>(ready, std::min<uint64_t>(offset * 100 / elapsed, FileSink::kChunk));
    want = std::min<uint64_t>(std::min<uint64_t>(want, ceiling - offset), FileSink::kChunk);
    char* space = sink->Space((size_t)want);
    if (!space) return kDownloadReceiveFailed;
    SetDownloadProgress(Percent(offset, lengthKnown ? announced : std::max<uint64_t>(room, offset + want)));
    DWORD got = 0;
    if (!InternetReadFile(request.get(), space, (DWORD)want, &got)) return kDownloadReceiveFailed;
    if (got == 0) break;
    if (!sink->Put(got)) return kDownloadReceiveFailed;
    offset += got;
  }
  // Bytes that were not received are never handed on as the file's.
  if (lengthKnown && offset < announced) {
    LogLineW(L"!!! %s ended after %I64u of %lu bytes\n", address, offset, announced);
    return kDownloadReceiveFailed;
  }
  if (!sink->Finish()) return kDownloadReceiveFailed;
  *received = offset;
  return 0;
}

uint32_t FileDownload(const wchar_t* path, const uint32_t* expectedSize, BodySink* sink, uint64_t* received) {
  *received = 0;
  ShowDownloading(path, true);
  FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return kDownloadNotFound;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return kDownloadNotFound;
  if ((uint64_t)size.QuadPart > BodyCeiling(expectedSize)) {
    LogLineW(L"!!! %s has %I64d bytes, more than it may be; not read\n", path, size.QuadPart);
    return kDownloadReceiveFailed;
  }
  size_t total = (size_t)size.QuadPart;
  if (!sink->Expect(total)) return kDownloadReceiveFailed;
  const size_t kBlock = 1024;
  size_t done = 0;
  while (done < total) {
    size_t want = std::min(kBlock, total - done);
    if (want == kBlock) PumpMessages();
    char* space = sink->Space(want);
    DWORD got = 0;
    if (!space || !ReadFile(file.get(), space, (DWORD)want, &got, nullptr) || got != want || !sink->Put(want))
      return kDownloadReceiveFailed;
    SetDownloadProgress(want == kBlock ? Percent(done, total) : 100);
    done += want;
  }
  if (!sink->Finish()) return kDownloadReceiveFailed;
  *received = done;
  return 0;
}

bool IsHttp(const wchar_t* address) {
  return wcsncmp(address, L"http://", 7) == 0 || wcsncmp(address, L"https://", 8) == 0;
}
}  // namespace

bool DownloadToMemory(const wchar_t* address, uint32_t* status, const uint32_t* expectedSize, std::string* body) {
  *status = 0;
  body->clear();
  MemorySink sink(body, BodyCeiling(expectedSize));
  uint64_t received = 0;
  uint32_t code = IsHttp(address) ? HttpDownload(address, expectedSize, &sink, &received)
                                  : FileDownload(address, expectedSize, &sink, &received);
  if (code == 0 && IsCompressedStream(body->data(), body->size())) {
    // Bounded by the size the manifest gives: a stream that would restore
    // past it is not that file (and a bomb costs no more than the file).
    size_t limit = expectedSize ? *expectedSize : kDefaultRestoreLimit;
    if (!RestoreBuffer(*body, expectedSize ? *expectedSize : 0, limit)) code = kDownloadExtractFailed;
  }
  if (code != 0) {
    std::string().swap(*body);
    *status = code;
    return false;
  }
  *status = (uint32_t)body->size();
  return true;
}

bool DownloadToFile(const wchar_t* address, const wchar_t* target, uint32_t* status, const uint32_t* expectedSize) {
  *status = 0;
  uint32_t code = 0;
  {
    ReplacementFile file;
    if (!file.Create(target)) {
      LogLineW(L"%s - Unable to write file to disk\n", target);
      *status = kDownloadReceiveFailed;
      return false;
    }
    FileSink sink(&file);
    uint64_t received = 0;
    code = IsHttp(address) ? HttpDownload(address, expectedSize, &sink, &received)
                           : FileDownload(address, expectedSize, &sink, &received);
    if (code == 0 && !file.Commit()) {
      LogLineW(L"%s - Unable to write file to disk\n", target);
      code = kDownloadReceiveFailed;
    }
  }
  if (code == 0) {
    // Restored in place in chunks, never past the size the manifest gives.
    uint64_t limit = expectedSize ? *expectedSize : kDefaultRestoreLimit;
    if (RestoreFile(target, nullptr, limit) == FileRestoreResult::kFailed) code = kDownloadExtractFailed;
  }
  if (code != 0) {
    DeleteFileW(target);
    *status = code;
    return false;
  }
  WIN32_FILE_ATTRIBUTE_DATA info;
  *status = GetFileAttributesExW(target, GetFileExInfoStandard, &info) ? info.nFileSizeLow : 0;
  return true;
}

std::wstring DownloadErrorText(uint32_t code) {
  switch (code) {
    case kDownloadNoInternet: return L"Internet access is unavailable.";
    case kDownloadCannotOpen: return L"Unable to open URL.";
    case kDownloadNotFound: return L"File not found.";
    case kDownloadUnknownReady: return L"Unknown size of ready data.";
    case kDownloadReceiveFailed: return L"Problems receiving the file.";
    case kDownloadExtractFailed: return L"Problems extracting the file.";
    case kDownloadAborted: return L"Aborted by user.";
    default: {
      wchar_t text[16];
      _snwprintf(text, 16, L"0x%08X", code);
      text[15] = 0;
      return text;
    }
  }
}

void ShowDownloadError(uint32_t code) {
  std::wstring text = L"Can't download the file (" + DownloadErrorText(code) + L")";
  ShowError(text.c_str());
}

void OpenFileDownloadDialog() {
  if (g_downloadDialog) return;
  g_downloadDialog = CreateDialogParamW(Instance, MAKEINTRESOURCEW(IDD_FILE_DOWNLOAD), BatchWindow, nullptr, 0);
  if (g_downloadDialog) {
    SendDlgItemMessageW(g_downloadDialog, IDC_DOWNLOAD_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    ShowWindow(g_downloadDialog, SW_SHOW);
  }
}

void CloseFileDownloadDialog() {
  if (g_downloadDialog) DestroyWindow(g_downloadDialog);
  g_downloadDialog = nullptr;
}

void SetDownloadStatus(const wchar_t* text) {
  if (g_downloadDialog) SetDlgItemTextW(g_downloadDialog, IDC_DOWNLOAD_TEXT, text);
  else SetProgressStatus(text);
}

void SetDownloadProgress(int percent) {
  if (g_downloadDialog) SendDlgItemMessageW(g_downloadDialog, IDC_DOWNLOAD_BAR, PBM_SETPOS, percent, 0);
  else if (!GuiMode) SetProgressPosition(percent);
}

void AddCancelButtons() {
  DownloadCancelRequested = false;
  if (!BatchWindow || g_cancelButton) return;
  auto make = [](const wchar_t* text, int x, int id) {
    HWND b = CreateWindowExW(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x, 100, 80, 24,
                             BatchWindow, reinterpret_cast<HMENU>((INT_PTR)id), Instance, nullptr);
    if (b) SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(StatusFont()), TRUE);
    return b;
  };
  g_cancelButton = make(L"Cancel", 230, kProgressCancelId);
  g_settingsButton = make(L"Settings", 144, kProgressSettingsId);
}

void RemoveCancelButtons() {
  DownloadCancelRequested = false;
  if (g_cancelButton) DestroyWindow(g_cancelButton);
  if (g_settingsButton) DestroyWindow(g_settingsButton);
  g_cancelButton = g_settingsButton = nullptr;
}

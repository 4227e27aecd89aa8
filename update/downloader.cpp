#include "update/downloader.h"

#include <windows.h>
#include <commctrl.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "app/globals.h"
#include "app/log.h"
#include "app/progress.h"
#include "common/compressed_file.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/web_address.h"
#include "resources/resource_ids.h"
#include "update/update_settings.h"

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

// A server that sends nothing for this long ends the transfer: the time-out
// of connecting, of sending and of every receive, and the bound of a whole
// open, so that a stalled site cannot hold this run or the runs after it.
constexpr DWORD kStallMs = 60000;
// After the handles of an open that is still running are closed, how long its
// worker gets to return before it is left behind (WinINet returns from a call
// whose handle is closed; an implementation that waits for its receive
// time-out instead must not keep Cancel waiting).
constexpr DWORD kLeaveWorkerMs = 2000;
// Redirects followed for one file; a site needs one or two.
constexpr int kMaxRedirects = 10;

// The request sent on a worker thread while this thread dispatches messages.
// The worker may outlive the wait, so the call is freed by whichever side
// lets go of it last.
struct SendCall {
  HINTERNET request;
  BOOL sent;
  DWORD error;
  LONG owners;
};

void Release(SendCall* call) {
  if (InterlockedDecrement(&call->owners) == 0) delete call;
}

DWORD WINAPI SendOnWorker(void* parameter) {
  SendCall* call = static_cast<SendCall*>(parameter);
  call->sent = HttpSendRequestW(call->request, nullptr, 0, nullptr, 0);
  call->error = call->sent ? 0 : GetLastError();
  Release(call);
  return 0;
}

enum class WaitEnd { kReturned, kCancelled, kTimedOut };

// Dispatches messages until the worker returns, Cancel is pressed (when
// `cancellable`) or `limit` milliseconds pass.
WaitEnd WaitForWorker(HANDLE worker, DWORD limit, bool cancellable) {
  DWORD started = GetTickCount();
  for (;;) {
    DWORD waited = GetTickCount() - started;
    if (waited >= limit) return WaitEnd::kTimedOut;
    DWORD slice = std::min<DWORD>(100, limit - waited);
    if (MsgWaitForMultipleObjects(1, &worker, FALSE, slice, QS_ALLINPUT) == WAIT_OBJECT_0) return WaitEnd::kReturned;
    PumpMessages();
    if (cancellable && DownloadCancelRequested) return WaitEnd::kCancelled;
  }
}

// What the certificate errors mean, for a log line when wininet.dll has no
// text of its own for them.
const struct {
  DWORD error;
  const wchar_t* text;
} kCertificateErrors[] = {
    {ERROR_INTERNET_INVALID_CA, L"the certificate's authority is not trusted"},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, L"the certificate was issued for another name"},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, L"the certificate has expired or is not valid yet"},
    {ERROR_INTERNET_SEC_CERT_ERRORS, L"the certificate has errors"},
    {ERROR_INTERNET_SEC_CERT_NO_REV, L"the certificate's revocation could not be checked"},
    {ERROR_INTERNET_SEC_CERT_REV_FAILED, L"the certificate's revocation check failed"},
    {ERROR_INTERNET_SEC_CERT_REVOKED, L"the certificate has been revoked"},
    {ERROR_INTERNET_SEC_INVALID_CERT, L"the certificate is not valid"},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, L"the secure channel could not be set up"},
};

const wchar_t* CertificateErrorText(DWORD error) {
  for (const auto& e : kCertificateErrors)
    if (e.error == error) return e.text;
  return nullptr;
}

// A WinINet error for the log: wininet.dll's message (the system has none for
// these codes), else the meaning of a certificate error, and the number.
std::wstring InternetErrorText(DWORD error) {
  std::wstring text;
  wchar_t* message = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                 GetModuleHandleW(L"wininet.dll"), error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (message) {
    text = message;
    LocalFree(message);
    // One line: the message ends in a line break and often a full stop.
    for (wchar_t& c : text)
      if (c == L'\r' || c == L'\n') c = L' ';
    while (!text.empty() && (text.back() == L' ' || text.back() == L'.')) text.pop_back();
  }
  if (text.empty() && CertificateErrorText(error)) text = CertificateErrorText(error);
  wchar_t number[32];
  _snwprintf(number, 32, text.empty() ? L"error %lu" : L", error %lu", error);
  number[31] = 0;
  return text + number;
}

bool IsTimeout(DWORD error) { return error == ERROR_INTERNET_TIMEOUT || error == WSAETIMEDOUT; }

// Bounds every blocking call on `h` (and, where the system passes them on,
// on the handles made from it).
bool SetTimeouts(HINTERNET h) {
  DWORD ms = kStallMs;
  bool all = true;
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
    all = InternetSetOptionW(h, option, &ms, sizeof ms) && all;
  return all;
}

// The connection and request for one address, with their time-outs. 0 or
// the DownloadCode, logged.
uint32_t MakeRequest(HINTERNET root, const std::wstring& address, const std::wstring& headers, InetHandle* connection,
                     InetHandle* request) {
  URL_COMPONENTSW parts = {};
  parts.dwStructSize = sizeof parts;
  // Non-zero lengths without buffers: the parts are pointed to in `address`.
  parts.dwHostNameLength = parts.dwUserNameLength = parts.dwPasswordLength = 1;
  parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  if (!InternetCrackUrlW(address.c_str(), 0, 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) || !parts.dwHostNameLength) {
    LogLineW(L"!!! %s is not a web address that can be opened\n", address.c_str());
    return kDownloadCannotOpen;
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring user(parts.lpszUserName ? parts.lpszUserName : L"", parts.dwUserNameLength);
  std::wstring password(parts.lpszPassword ? parts.lpszPassword : L"", parts.dwPasswordLength);
  std::wstring object(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (object.empty()) object = L"/";
  bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  static const wchar_t* kAnyType[] = {L"*/*", nullptr};

  connection->reset(InternetConnectW(root, host.c_str(), parts.nPort, user.empty() ? nullptr : user.c_str(),
                                     password.empty() ? nullptr : password.c_str(), INTERNET_SERVICE_HTTP, 0, 0));
  // Reload, no cache write, no cache on proxies either: the site is read
  // fresh every time. Redirects are followed here, where they are bounded and
  // checked. No flag that weakens certificate checks: a site whose
  // certificate is not trusted is not an update site.
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                INTERNET_FLAG_NO_AUTO_REDIRECT | (secure ? INTERNET_FLAG_SECURE : 0);
  if (*connection)
    request->reset(HttpOpenRequestW(connection->get(), L"GET", object.c_str(), nullptr, nullptr, kAnyType, flags, 0));
  if (!*request) {
    LogLineW(L"!!! %s could not be opened (%s)\n", address.c_str(), InternetErrorText(GetLastError()).c_str());
    return kDownloadCannotOpen;
  }
  if (!SetTimeouts(request->get()))
    LogLineW(L"! No time-outs could be set for %s (%s)\n", address.c_str(), InternetErrorText(GetLastError()).c_str());
  if (!headers.empty() &&
      !HttpAddRequestHeadersW(request->get(), headers.c_str(), (DWORD)-1, HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
    LogLineW(L"!!! %s could not be asked for a range (%s)\n", address.c_str(), InternetErrorText(GetLastError()).c_str());
    return kDownloadCannotOpen;
  }
  return 0;
}

// Sends the request and waits for the response's headers, on a worker thread
// while messages are dispatched here; Cancel or 60 s without an answer close
// the handles. 0 or the DownloadCode, logged.
uint32_t SendRequest(const std::wstring& address, InetHandle* connection, InetHandle* request) {
  SendCall* call = new (std::nothrow) SendCall{request->get(), FALSE, 0, 2};
  KernelHandle worker(call ? CreateThread(nullptr, 0, SendOnWorker, call, 0, nullptr) : nullptr);
  if (!worker) {
    delete call;
    LogLineW(L"!!! No thread could be started to open %s\n", address.c_str());
    return kDownloadCannotOpen;
  }
  WaitEnd end = WaitForWorker(worker.get(), kStallMs, true);
  bool returned = end == WaitEnd::kReturned;
  if (!returned) {
    // Closing its handles ends the blocking call.
    request->reset();
    connection->reset();
    returned = WaitForWorker(worker.get(), kLeaveWorkerMs, false) == WaitEnd::kReturned;
    if (!returned)
      LogLineW(L";The open of %s goes on after its handles were closed; not waited for\n", address.c_str());
  }
  // The call is read only once the worker is done with it.
  DWORD error = returned ? call->error : ERROR_INTERNET_TIMEOUT;
  bool sent = end == WaitEnd::kReturned && call->sent;
  Release(call);
  if (end == WaitEnd::kCancelled || DownloadCancelRequested) return kDownloadAborted;
  if (sent) return 0;
  if (end == WaitEnd::kTimedOut || IsTimeout(error))
    LogLineW(L"!!! %s did not answer within %lu s; not downloaded\n", address.c_str(), kStallMs / 1000);
  else if (CertificateErrorText(error))
    LogLineW(L"!!! The certificate of %s is not trusted (%s); not downloaded\n", address.c_str(),
             InternetErrorText(error).c_str());
  else
    LogLineW(L"!!! %s could not be opened (%s)\n", address.c_str(), InternetErrorText(error).c_str());
  return kDownloadCannotOpen;
}

// Opens one address (no redirect followed): the request sent and the
// response's headers in. 0 or the DownloadCode, logged.
uint32_t OpenAddress(HINTERNET root, const std::wstring& address, const std::wstring& headers, InetHandle* connection,
                     InetHandle* request) {
  uint32_t code = MakeRequest(root, address, headers, connection, request);
  return code ? code : SendRequest(address, connection, request);
}

bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsHttps(const std::wstring& address) { return IsHttpsAddress(address); }

// A query or read of the body that failed, logged: a stalled server is a
// failed receive whatever the call; otherwise `code`.
uint32_t ReadFailure(const wchar_t* address, uint32_t code) {
  DWORD error = GetLastError();
  if (IsTimeout(error)) {
    LogLineW(L"!!! %s sent nothing for %lu s; not downloaded\n", address, kStallMs / 1000);
    return kDownloadReceiveFailed;
  }
  LogLineW(L"!!! %s could not be read (%s)\n", address, InternetErrorText(error).c_str());
  return code;
}

// Where the redirect that `request` answered leads, resolved against `from`,
// after `followed` redirects: 0 and `*to`, or the DownloadCode when it is not
// followed (logged either way).
uint32_t RedirectTarget(HINTERNET request, const std::wstring& from, int followed, std::wstring* to) {
  wchar_t location[INTERNET_MAX_URL_LENGTH];
  DWORD size = sizeof location;
  if (!HttpQueryInfoW(request, HTTP_QUERY_LOCATION, location, &size, nullptr)) {
    LogLineW(L"!!! %s redirects to no readable address (%s); not downloaded\n", from.c_str(),
             InternetErrorText(GetLastError()).c_str());
    return kDownloadNotFound;
  }
  wchar_t combined[INTERNET_MAX_URL_LENGTH];
  DWORD length = INTERNET_MAX_URL_LENGTH;
  if (!InternetCombineUrlW(from.c_str(), location, combined, &length, 0)) {
    LogLineW(L"!!! %s redirects to %s, which cannot be resolved; not downloaded\n", from.c_str(), location);
    return kDownloadCannotOpen;
  }
  *to = combined;
  const wchar_t* refusal = nullptr;
  if (!IsWebAddress(combined))
    refusal = L"not a web address";
  else if (IsHttps(from) && !IsHttps(combined))
    refusal = L"from https to http";
  else if (followed >= kMaxRedirects)
    refusal = L"more than 10 redirects";
  if (refusal) {
    LogLineW(L"!!! %s redirects to %s, %s; not downloaded\n", from.c_str(), combined, refusal);
    return kDownloadCannotOpen;
  }
  LogLineW(L";redirected: %s -> %s\n", from.c_str(), combined);
  return 0;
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

// What arrives in pieces is gathered and written a chunk at a time: a write
// per received piece would cost more than the network. Reads ask for no more.
constexpr size_t kChunk = 1 << 20;

// Internal: the answer to a range does not fit what was asked (or the range
// cannot be had); the body is asked for again from the start.
constexpr uint32_t kDownloadStartOver = 0x100;

// Breaks a transfer survives in one run, and the first pause before asking
// again (doubled each time).
constexpr int kRetries = 3;
constexpr DWORD kFirstPauseMs = 1000;

// The longest validator kept: ETags and dates are far shorter.
constexpr size_t kMaxValidator = 256;
// The most a sidecar may be: its address, entry and validator.
constexpr size_t kMaxSidecar = 8192;

std::string Utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &out[0], n, nullptr, nullptr);
  return out;
}

// A validator is sent back in a header: printable characters only, so that a
// sidecar someone edited cannot add lines to the request.
bool IsSafeValidator(const std::string& v) {
  if (v.empty() || v.size() > kMaxValidator) return false;
  for (char c : v)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// The body of one file as it arrives, kept in a file of its own with the
// sidecar that says what it belongs to, so that a transfer broken off goes on
// from where it stopped. What it holds only chooses that offset: never more
// than the body's ceiling, and the file is checked whole once it is there.
class PartialSink : public BodySink {
public:
  // `identity` empty: nothing is kept for a later run (no sidecar).
  PartialSink(std::wstring path, std::string identity, uint64_t ceiling)
      : path_(std::move(path)), identity_(std::move(identity)), ceiling_(ceiling), buffer_(kChunk) {}
  ~PartialSink() override { file_.reset(); }

  // Opens the partial file; what it holds is kept only when the sidecar names
  // this entry and a validator, and when it is not more than the body may be.
  bool Open() {
    if (!buffer_) return false;
    file_.reset(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file_ || !GetFileSizeEx(file_.get(), &size)) return false;
    written_ = (uint64_t)size.QuadPart;
    if (written_ == 0 || written_ > ceiling_ || !ReadSidecar()) return StartOver();
    LARGE_INTEGER end = {};
    return SetFilePointerEx(file_.get(), end, nullptr, FILE_END) != 0;
  }
  // The bytes in place, written or waiting in the buffer.
  uint64_t Have() const { return written_ + used_; }
  const std::string& Validator() const { return validator_; }
  // The first offset the body went on from since it last started over.
  void Resumed(uint64_t at) {
    if (!resumedAt_) resumedAt_ = at;
  }
  uint64_t ResumedAt() const { return resumedAt_; }
  // Empties the file and forgets what it belonged to.
  bool StartOver() {
    used_ = 0;
    written_ = 0;
    resumedAt_ = 0;
    validator_.clear();
    DeleteFileW(ResumeSidecarPath(path_).c_str());
    LARGE_INTEGER zero = {};
    return file_ && SetFilePointerEx(file_.get(), zero, nullptr, FILE_BEGIN) && SetEndOfFile(file_.get());
  }
  // The source's validator for what follows: recorded before any of its
  // bytes, so that what a killed run leaves is always described. Without a
  // validator the bytes are not kept for a later run.
  void Begin(const std::string& validator) {
    if (validator == validator_ && !validator.empty()) return;
    validator_ = validator;
    std::wstring sidecar = ResumeSidecarPath(path_);
    if (identity_.empty() || !IsSafeValidator(validator)) {
      DeleteFileW(sidecar.c_str());
      return;
    }
    std::string text = identity_ + "validator " + validator + "\n";
    if (!ReplaceFileContent(sidecar.c_str(), text.data(), text.size())) DeleteFileW(sidecar.c_str());
  }
  bool Flush() {
    DWORD put = 0;
    if (used_ && (!WriteFile(file_.get(), buffer_.get(), (DWORD)used_, &put, nullptr) || put != used_)) return false;
    written_ += used_;
    used_ = 0;
    return true;
  }
  // The whole body moves to `target`; nothing of it is kept.
  bool MoveTo(const wchar_t* target) {
    bool flushed = Flush();
    file_.reset();
    DeleteFileW(ResumeSidecarPath(path_).c_str());
    return flushed && MoveFileExW(path_.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
  }
  // Kept for a later run when it is described; dropped otherwise.
  void Keep() {
    bool flushed = Flush();
    file_.reset();
    if (!flushed || identity_.empty() || !IsSafeValidator(validator_)) Drop();
  }
  void Drop() {
    file_.reset();
    DeleteFileW(path_.c_str());
    DeleteFileW(ResumeSidecarPath(path_).c_str());
  }

  bool Expect(size_t) override { return true; }
  char* Space(size_t bytes) override {
    if (bytes > kChunk || (used_ + bytes > kChunk && !Flush())) return nullptr;
    return buffer_.get() + used_;
  }
  bool Put(size_t bytes) override {
    used_ += bytes;
    return true;
  }
  bool Finish() override { return Flush(); }

private:
  // True when the sidecar names this entry and a validator that can be sent.
  bool ReadSidecar() {
    FileHandle sidecar(CreateFileW(ResumeSidecarPath(path_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (identity_.empty() || !sidecar) return false;
    char text[kMaxSidecar];
    DWORD got = 0;
    if (!ReadFile(sidecar.get(), text, sizeof text, &got, nullptr) || got == sizeof text) return false;
    std::string content(text, got), head = identity_ + "validator ";
    if (content.compare(0, head.size(), head) != 0 || content.back() != '\n') return false;
    std::string validator = content.substr(head.size(), content.size() - head.size() - 1);
    if (!IsSafeValidator(validator)) return false;
    validator_ = validator;
    return true;
  }

  std::wstring path_;
  std::string identity_;
  uint64_t ceiling_;
  FileHandle file_;
  ThreadBlock buffer_;  // kept by the thread between files inside a CodecMemoryScope
  size_t used_ = 0;
  uint64_t written_ = 0;
  uint64_t resumedAt_ = 0;
  std::string validator_;
};

// What identifies the validator of a response: a strong ETag, else the
// Last-Modified date; empty when it has neither (a weak ETag does not
// promise the same bytes).
std::string ResponseValidator(HINTERNET request) {
  for (DWORD query : {(DWORD)HTTP_QUERY_ETAG, (DWORD)HTTP_QUERY_LAST_MODIFIED}) {
    char value[kMaxValidator + 1];
    DWORD size = sizeof value;
    if (!HttpQueryInfoA(request, query, value, &size, nullptr) || size >= sizeof value) continue;
    std::string v(value, size);
    if (query == HTTP_QUERY_ETAG && (v.compare(0, 2, "W/") == 0 || v.empty() || v[0] != '"')) continue;
    if (IsSafeValidator(v)) return v;
  }
  return std::string();
}

// A decimal number at `*p`, moving past it; false when there is none or it is too long.
bool ReadNumber(const char** p, uint64_t* n) {
  const char* start = *p;
  *n = 0;
  for (; **p >= '0' && **p <= '9' && *p - start < 19; ++*p) *n = *n * 10 + (uint64_t)(**p - '0');
  return *p > start && !(**p >= '0' && **p <= '9');
}

// "bytes FIRST-LAST/TOTAL" of a 206 answer, which must begin at `from`, end
// at the last byte and hold `length` bytes (when it is announced).
bool RangeFits(HINTERNET request, uint64_t from, bool lengthKnown, uint64_t length, uint64_t* total) {
  char value[128];
  DWORD size = sizeof value;
  if (!HttpQueryInfoA(request, HTTP_QUERY_CONTENT_RANGE, value, &size, nullptr) || size >= sizeof value) return false;
  value[size] = 0;
  const char* p = value;
  uint64_t first = 0, last = 0, whole = 0;
  if (strncmp(p, "bytes ", 6) != 0) return false;
  p += 6;
  if (!ReadNumber(&p, &first) || *p++ != '-' || !ReadNumber(&p, &last) || *p++ != '/' || !ReadNumber(&p, &whole) || *p)
    return false;
  if (first != from || last < first || last + 1 != whole) return false;
  if (lengthKnown && length != last - first + 1) return false;
  *total = whole;
  return true;
}

// Pauses before the transfer is asked for again, dispatching messages; false
// when Cancel was pressed.
bool PauseBeforeRetry(DWORD ms) {
  DWORD started = GetTickCount();
  for (;;) {
    if (DownloadCancelRequested) return false;
    DWORD waited = GetTickCount() - started;
    if (waited >= ms) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(100, ms - waited), QS_ALLINPUT);
    PumpMessages();
  }
}

// Fetches a body over HTTP into `sink`. With `partial` (the sink itself) the
// bytes it holds are asked for no more: a range from where it stops, on
// condition that the source is still the one they came from; whatever the
// answer, bytes of two versions are never joined. `*broke` is set when the
// body broke off after its headers came (worth asking again).
uint32_t HttpDownload(const wchar_t* address, const uint32_t* expectedSize, BodySink* sink, uint64_t* received,
                      PartialSink* partial = nullptr, bool* broke = nullptr) {
  *received = 0;
  wchar_t agent[64];
  _snwprintf(agent, 64, L"Tessary %hs", kVersionString);
  agent[63] = 0;
  SetDownloadStatus(L"Opening internet connection...");
  PumpMessages();
  InetHandle root(InternetOpenW(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!root) return kDownloadNoInternet;

  if (!SetTimeouts(root.get()))
    LogLineW(L"! No time-outs could be set for the Internet connection (%s)\n",
             InternetErrorText(GetLastError()).c_str());

  uint64_t from = partial ? partial->Have() : 0;
  if (from && partial->Validator().empty()) {
    if (!partial->StartOver()) return kDownloadReceiveFailed;
    from = 0;
  }
  std::wstring headers;
  if (from) {
    wchar_t range[64];
    _snwprintf(range, 64, L"Range: bytes=%I64u-\r\nIf-Range: ", from);
    range[63] = 0;
    const std::string& v = partial->Validator();
    headers = range + std::wstring(v.begin(), v.end()) + L"\r\n";
  }

  SetDownloadStatus(L"Requesting file...");
  std::wstring current = address;
  InetHandle connection, request;
  DWORD statusCode = 0;
  for (int followed = 0;; ++followed) {
    if (DownloadCancelRequested) return kDownloadAborted;
    request.reset();
    connection.reset();
    if (uint32_t code = OpenAddress(root.get(), current, headers, &connection, &request)) return code;
    DWORD size = sizeof statusCode;
    if (!HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &statusCode, &size, nullptr))
      return kDownloadNotFound;
    if (!IsRedirect(statusCode)) break;
    std::wstring next;
    if (uint32_t code = RedirectTarget(request.get(), current, followed, &next)) return code;
    current = next;
  }
  if (from && statusCode == 416) {
    LogLineW(L"! %s has no bytes after the %I64u kept; asked for again from the start\n", address, from);
    return partial->StartOver() ? kDownloadStartOver : kDownloadReceiveFailed;
  }
  bool ranged = from && statusCode == 206;
  if (statusCode != 200 && !ranged) return kDownloadNotFound;
  DWORD announced = 0, size = sizeof announced;
  bool lengthKnown =
      HttpQueryInfoW(request.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &announced, &size, nullptr) !=
      FALSE;
  uint64_t ceiling = BodyCeiling(expectedSize);
  if (partial) {
    std::string validator = ResponseValidator(request.get());
    uint64_t total = 0;
    if (ranged) {
      // The range must be the one asked for, of the version the kept bytes
      // are of: a server that answers otherwise is asked for the whole body.
      const std::string& kept = partial->Validator();
      bool sameVersion = validator.empty() || kept[0] != '"' || validator == kept;
      if (!sameVersion || !RangeFits(request.get(), from, lengthKnown, announced, &total)) {
        LogLineW(L"! %s answers a range other than the one asked for; asked for again from the start\n", address);
        return partial->StartOver() ? kDownloadStartOver : kDownloadReceiveFailed;
      }
      if (total > ceiling) {
        LogLineW(L"!!! %s announces %I64u bytes, more than it may be; not downloaded\n", address, total);
        return kDownloadReceiveFailed;
      }
      LogLineW(L"%s resumed at %I64u bytes\n", address, from);
      partial->Resumed(from);
    } else {
      if (from) {
        LogLineW(L"%s sends the whole file (changed, or no ranges); the %I64u bytes kept are dropped\n", address, from);
        if (!partial->StartOver()) return kDownloadReceiveFailed;
        from = 0;
      }
      partial->Begin(validator);
    }
  }
  if (lengthKnown && from + announced > ceiling) {
    LogLineW(L"!!! %s announces %lu bytes, more than it may be; not downloaded\n", address, announced);
    return kDownloadReceiveFailed;
  }
  ShowDownloading(address, false);

  // Room for what was announced (or expected); grown only when more comes.
  size_t room = lengthKnown ? (size_t)announced : (expectedSize ? (size_t)*expectedSize : 1);
  if (!sink->Expect(room)) return kDownloadReceiveFailed;
  // Progress counts the bytes already there.
  uint64_t offset = from, whole = lengthKnown ? from + announced : 0;
  DWORD started = GetTickCount(), lastPump = started;
  auto breaks = [&](uint32_t code) {
    if (broke) *broke = true;
    return code;
  };
  for (;;) {
    // Messages are dispatched every 50 ms or so: each pump costs about as
    // much as a small read, and the window needs no more.
    if (GetTickCount() - lastPump >= 50) {
      PumpMessages();
      lastPump = GetTickCount();
    }
    if (DownloadCancelRequested) return kDownloadAborted;
    // The query waits for data at most the receive time-out.
    DWORD ready = 0;
    if (!InternetQueryDataAvailable(request.get(), &ready, 0, 0))
      return breaks(ReadFailure(address, kDownloadUnknownReady));
    // Nothing more ready: the body is complete (an empty body ends here too).
    if (ready == 0) break;
    if (offset + ready > ceiling) {
      LogLineW(L"!!! %s sends more than it may be; not downloaded\n", address);
      return kDownloadReceiveFailed;
    }
    // The system reports a few kilobytes ready at a time; reading only that
    // much costs a call per few kilobytes. Ask for what arrives in about a
    // tenth of a second at the rate seen so far: the read waits until it has
    // that much, so the window stays responsive on slow links too, and each
    // wait inside it ends with the receive time-out when nothing comes.
    DWORD elapsed = GetTickCount() - started;
    uint64_t want = ready;
    if (elapsed > 0)
      want = std::max<uint64_t>(ready, std::min<uint64_t>((offset - from) * 100 / elapsed, kChunk));
    want = std::min<uint64_t>(std::min<uint64_t>(want, ceiling - offset), kChunk);
    char* space = sink->Space((size_t)want);
    if (!space) return kDownloadReceiveFailed;
    SetDownloadProgress(Percent(offset, lengthKnown ? whole : std::max<uint64_t>(from + room, offset + want)));
    DWORD got = 0;
    if (!InternetReadFile(request.get(), space, (DWORD)want, &got))
      return breaks(ReadFailure(address, kDownloadReceiveFailed));
    if (got == 0) break;
    if (!sink->Put(got)) return kDownloadReceiveFailed;
    offset += got;
  }
  // Bytes that were not received are never handed on as the file's.
  if (lengthKnown && offset < whole) {
    LogLineW(L"!!! %s ended after %I64u of %I64u bytes\n", address, offset, whole);
    return breaks(kDownloadReceiveFailed);
  }
  if (!sink->Finish()) return kDownloadReceiveFailed;
  *received = offset;
  return 0;
}

// Reads a file of a folder site into `sink`. With `partial` (the sink
// itself) the bytes it holds are read no more when the file is the one they
// came from (same size and time of last change).
uint32_t FileDownload(const wchar_t* path, const uint32_t* expectedSize, BodySink* sink, uint64_t* received,
                      PartialSink* partial = nullptr) {
  *received = 0;
  ShowDownloading(path, true);
  FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return kDownloadNotFound;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return kDownloadNotFound;
  uint64_t length = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
  if (length > BodyCeiling(expectedSize)) {
    LogLineW(L"!!! %s has %I64u bytes, more than it may be; not read\n", path, length);
    return kDownloadReceiveFailed;
  }
  size_t total = (size_t)length, done = 0;
  if (partial) {
    char validator[64];
    _snprintf(validator, 64, "file %I64u %08lX%08lX", length, info.ftLastWriteTime.dwHighDateTime,
              info.ftLastWriteTime.dwLowDateTime);
    validator[63] = 0;
    done = (size_t)partial->Have();
    if (done && (partial->Validator() != validator || done > total)) {
      LogLineW(L"%s has changed; the %I64u bytes kept are dropped\n", path, (uint64_t)done);
      if (!partial->StartOver()) return kDownloadReceiveFailed;
      done = 0;
    }
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)done;
    if (done && !SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return kDownloadReceiveFailed;
    if (done) {
      LogLineW(L"%s resumed at %I64u bytes\n", path, (uint64_t)done);
      partial->Resumed(done);
    }
    partial->Begin(validator);
  }
  if (!sink->Expect(total)) return kDownloadReceiveFailed;
  // Large reads, with the window pumped about every 50 ms as for a web
  // download: reading and pumping a kilobyte at a time cost a tenth of a
  // second per small file.
  DWORD lastPump = GetTickCount();
  while (done < total) {
    if (GetTickCount() - lastPump >= 50) {
      PumpMessages();
      lastPump = GetTickCount();
    }
    if (DownloadCancelRequested) return kDownloadAborted;
    size_t want = std::min<size_t>(kChunk, total - done);
    char* space = sink->Space(want);
    DWORD got = 0;
    if (!space || !ReadFile(file.get(), space, (DWORD)want, &got, nullptr) || got != want || !sink->Put(want))
      return kDownloadReceiveFailed;
    done += want;
    SetDownloadProgress(Percent(done, total));
  }
  if (!sink->Finish()) return kDownloadReceiveFailed;
  *received = done;
  return 0;
}

}  // namespace

bool DownloadToMemory(const wchar_t* address, uint32_t* status, const uint32_t* expectedSize, std::string* body) {
  *status = 0;
  body->clear();
  MemorySink sink(body, BodyCeiling(expectedSize));
  uint64_t received = 0;
  uint32_t code = IsWebAddress(address) ? HttpDownload(address, expectedSize, &sink, &received)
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

std::wstring ResumeSidecarPath(const std::wstring& partial) { return partial + L".resume"; }

bool DownloadToFile(const wchar_t* address, const wchar_t* target, uint32_t* status, const uint32_t* expectedSize) {
  return DownloadToFile(address, target, status, expectedSize, nullptr, nullptr);
}

bool DownloadToFile(const wchar_t* address, const wchar_t* target, uint32_t* status, const uint32_t* expectedSize,
                    const ResumeEntry* resume, uint64_t* resumedAt) {
  *status = 0;
  if (resumedAt) *resumedAt = 0;
  bool web = IsWebAddress(address);
  // Without an entry the body still survives breaks within this call, beside
  // the target, but nothing of it outlives the call.
  std::wstring partialPath = resume ? resume->partial : std::wstring(target) + L".$part$";
  std::string identity;
  if (resume) {
    char entry[128];
    _snprintf(entry, sizeof entry, "entry %lu %08lx ", (unsigned long)resume->size, (unsigned long)resume->crc);
    entry[sizeof entry - 1] = 0;
    identity = "address " + Utf8(address) + "\n" + entry;
    if (resume->hasSha256) {
      for (uint8_t b : resume->sha256.bytes) {
        char hex[3];
        _snprintf(hex, 3, "%02x", b);
        identity.append(hex, 2);
      }
    } else {
      identity += "-";
    }
    identity += "\n";
  }
  uint32_t code = 0;
  {
    PartialSink sink(partialPath, identity, BodyCeiling(expectedSize));
    if (!sink.Open()) {
      LogLineW(L"%s - Unable to write file to disk\n", partialPath.c_str());
      sink.Drop();
      *status = kDownloadReceiveFailed;
      return false;
    }
    bool keep = false;
    for (int retry = 0, startOvers = 0;;) {
      bool broke = false;
      uint64_t received = 0;
      code = web ? HttpDownload(address, expectedSize, &sink, &received, &sink, &broke)
                 : FileDownload(address, expectedSize, &sink, &received, &sink);
      // A range that did not fit: the whole body, at once.
      if (code == kDownloadStartOver && ++startOvers <= kRetries + 1) continue;
      if (code == kDownloadStartOver) code = kDownloadReceiveFailed;
      if (code == 0 || code == kDownloadAborted) break;
      // A server that broke off may refuse to open for a moment, too.
      bool again = broke || (retry > 0 && code == kDownloadCannotOpen);
      if (!again || retry == kRetries || !sink.Flush()) {
        keep = again;
        break;
      }
      DWORD pause = kFirstPauseMs << retry++;
      LogLineW(L"! %s broke off after %I64u bytes; asked for again in %lu s\n", address, sink.Have(), pause / 1000);
      if (!PauseBeforeRetry(pause)) code = kDownloadAborted;
      if (code == kDownloadAborted) break;
    }
    if (resumedAt) *resumedAt = sink.ResumedAt();
    if (code == 0 && !sink.MoveTo(target)) {
      LogLineW(L"%s - Unable to write file to disk\n", target);
      code = kDownloadReceiveFailed;
      sink.Drop();
    } else if (code != 0 && (keep || code == kDownloadAborted)) {
      sink.Keep();
    } else if (code != 0) {
      sink.Drop();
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
  SetProgressSettingsHook(OpenUpdateSettingsFrom);
}

void RemoveCancelButtons() {
  DownloadCancelRequested = false;
  if (g_cancelButton) DestroyWindow(g_cancelButton);
  if (g_settingsButton) DestroyWindow(g_settingsButton);
  g_cancelButton = g_settingsButton = nullptr;
}

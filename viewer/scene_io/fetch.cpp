#include "viewer/scene_io/fetch.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/handles.h"
#include "common/text_case.h"
#include "common/web_address.h"
#include "viewer/scene_io/detached_thread.h"
#include "viewer/scene_io/device_name.h"
#include "viewer/scene_io/utf8.h"

namespace {
constexpr DWORD kChunk = 64 * 1024;

const wchar_t kCancelled[] = L"Opening was cancelled.";

bool IsHttp(const std::wstring& s) { return IsWebAddress(s); }

// "scheme:" with a scheme of two letters or more (one letter is a drive).
bool HasOtherScheme(const std::wstring& s) {
  size_t colon = s.find(L':');
  if (colon == std::wstring::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i)
    if (!iswalnum(s[i]) && s[i] != L'+' && s[i] != L'-' && s[i] != L'.') return false;
  return true;
}

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// file:///C:/a%20b/c.gltf -> C:\a b\c.gltf; file://server/share/x -> \\server\share\x.
bool FileUrlToPath(const std::wstring& url, std::wstring& path) {
  std::wstring rest = url.substr(5);
  std::string bytes;
  for (size_t i = 0; i < rest.size(); ++i) {
    int hi, lo;
    if (rest[i] == L'%' && i + 2 < rest.size() + 0 && (hi = HexValue(rest[i + 1])) >= 0 && (lo = HexValue(rest[i + 2])) >= 0) {
      bytes.push_back(char(hi * 16 + lo));
      i += 2;
    } else {
      bytes += Utf8FromWide(std::wstring(1, rest[i]));
    }
  }
  std::wstring p;
  if (!Utf8ToWide(bytes, p) || p.find(L'\0') != std::wstring::npos) return false;
  if (p.compare(0, 12, L"//localhost/") == 0) p = p.substr(11);  // the local machine named
  if (p.compare(0, 3, L"///") == 0) p = p.substr(3);
  else if (p.compare(0, 2, L"//") == 0) p = L"\\\\" + p.substr(2);
  else if (p.compare(0, 1, L"/") == 0) p = p.substr(1);
  std::replace(p.begin(), p.end(), L'/', L'\\');
  if (p.empty()) return false;
  path = p;
  return true;
}

std::wstring SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE wininet = GetModuleHandleW(L"wininet.dll");
  if (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST && wininet) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  DWORD n = FormatMessageW(flags, wininet, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n ? std::wstring(buffer, n) : L"error " + std::to_wstring(code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return text;
}

bool FetchFile(const std::wstring& path, std::vector<uint8_t>& out, std::wstring& error, const FetchProgress& progress,
               uint64_t maxBytes, const FetchCancel* cancel) {
  UniqueHandle<FileHandleTraits> file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = L"\"" + path + L"\" could not be opened: " + SystemText(GetLastError()) + L".";
    return false;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) {
    error = L"\"" + path + L"\" could not be read: " + SystemText(GetLastError()) + L".";
    return false;
  }
  if (uint64_t(size.QuadPart) > maxBytes) {
    error = L"\"" + path + L"\" is too large (" + std::to_wstring(uint64_t(size.QuadPart) >> 20) + L" MB).";
    return false;
  }
  out.resize(size_t(size.QuadPart));
  size_t done = 0;
  while (done < out.size()) {
    DWORD want = DWORD(std::min<size_t>(kChunk, out.size() - done)), got = 0;
    if (!ReadFile(file.get(), out.data() + done, want, &got, nullptr) || got == 0) {
      error = L"\"" + path + L"\" could not be read completely.";
      return false;
    }
    done += got;
    if ((progress && !progress(done, out.size())) || (cancel && cancel->cancelled())) {
      error = kCancelled;
      return false;
    }
  }
  return true;
}

// What an http(s) transfer and the fetch waiting for it share. The transfer
// runs on a thread of its own that holds it too, so a fetch that gives up
// (cancelled, or a deadline passed) returns at once and leaves the thread
// nothing freed to touch.
struct Transfer {
  std::mutex mutex;
  std::condition_variable changed;
  // Set by the transfer:
  bool answered = false;  // status and headers are in
  bool finished = false;
  bool ok = false;
  std::wstring error;
  uint64_t total = 0;  // the announced length; 0 when unknown
  std::vector<uint8_t> data;
  // Set by the fetch when it gives up; the transfer then stops at its next
  // chance and closes its handles.
  bool abandoned = false;
  HINTERNET session = nullptr, request = nullptr;
  std::wstring source;  // where the answer came from, after redirects
};

// Closes the handles still held; under the transfer's lock.
void CloseTransferHandles(Transfer& t) {
  if (t.request) InternetCloseHandle(t.request);
  if (t.session) InternetCloseHandle(t.session);
  t.request = t.session = nullptr;
}

// Runs on the transfer's own thread.
void RunTransfer(const std::shared_ptr<Transfer>& shared, const std::wstring& url, uint64_t maxBytes) {
  Transfer& t = *shared;
  auto finish = [&](bool ok, const std::wstring& text) {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.ok = ok;
    t.error = text;
    t.finished = true;
    CloseTransferHandles(t);
    t.changed.notify_all();
  };
  // Hands a new handle over to the shared state, where a fetch giving up can
  // close it; false (and closed) when the fetch has given up already.
  auto keep = [&](HINTERNET handle, HINTERNET Transfer::*slot) {
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.abandoned) {
      if (handle) InternetCloseHandle(handle);
      return false;
    }
    t.*slot = handle;
    return true;
  };
  try {
    HINTERNET session = InternetOpenW(L"Tessary viewer", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!session) return finish(false, L"The network could not be used: " + SystemText(GetLastError()) + L".");
    if (!keep(session, &Transfer::session)) return finish(false, kCancelled);
    // A scene is read once; a stale cached copy would hide the current one.
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
    HINTERNET request = InternetOpenUrlW(session, url.c_str(), nullptr, 0, flags, 0);
    if (!request) return finish(false, L"\"" + url + L"\" could not be reached: " + SystemText(GetLastError()) + L".");
    if (!keep(request, &Transfer::request)) return finish(false, kCancelled);
    {
      // Redirects are followed: the answer is the last server's.
      wchar_t answered[2048] = {};
      DWORD answeredSize = sizeof answered;
      std::wstring where = InternetQueryOptionW(request, INTERNET_OPTION_URL, answered, &answeredSize) ? answered : L"";
      std::lock_guard<std::mutex> lock(t.mutex);
      t.source = where;
    }
    DWORD status = 0, length = sizeof status;
    if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr))
      return finish(false, L"\"" + url + L"\" gave no valid answer.");
    if (status != 200)
      return finish(false, L"\"" + url + L"\" could not be loaded: the server answered " + std::to_wstring(status) +
                               (status == 404 ? L" (not found)." : L"."));
    wchar_t lengthText[32] = {};
    DWORD lengthSize = sizeof lengthText;
    uint64_t total = 0;
    if (HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, lengthText, &lengthSize, nullptr))
      total = _wcstoui64(lengthText, nullptr, 10);
    if (total > maxBytes) return finish(false, L"\"" + url + L"\" is too large (" + std::to_wstring(total >> 20) + L" MB).");
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      t.answered = true;
      t.total = total;
      if (total) t.data.reserve(size_t(total));
      t.changed.notify_all();
    }
    std::vector<uint8_t> chunk(kChunk);
    for (;;) {
      // Asking for what has arrived, not a whole chunk, hands every piece on
      // as it comes, so the fetch sees a slow server is still sending.
      DWORD available = 0, got = 0;
      if (!InternetQueryDataAvailable(request, &available, 0, 0) ||
          !InternetReadFile(request, chunk.data(), std::min(kChunk, std::max<DWORD>(available, 1)), &got))
        return finish(false, L"Reading \"" + url + L"\" failed: " + SystemText(GetLastError()) + L".");
      if (got == 0) break;
      std::lock_guard<std::mutex> lock(t.mutex);
      if (t.abandoned) break;
      if (got > maxBytes - t.data.size()) {
        t.error = L"\"" + url + L"\" is too large.";
        t.finished = true;
        CloseTransferHandles(t);
        t.changed.notify_all();
        return;
      }
      t.data.insert(t.data.end(), chunk.begin(), chunk.begin() + got);
      t.changed.notify_all();
    }
    std::unique_lock<std::mutex> lock(t.mutex);
    bool whole = !total || t.data.size() == total;
    lock.unlock();
    finish(whole, whole ? L"" : L"\"" + url + L"\" arrived incomplete.");
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      std::vector<uint8_t>().swap(t.data);
    }
    finish(false, L"There is not enough memory to read \"" + url + L"\".");
  }
}

std::wstring Seconds(uint32_t ms) { return std::to_wstring((ms + 999) / 1000) + L" s"; }

bool FetchHttp(const std::wstring& url, std::vector<uint8_t>& out, std::wstring& error, const FetchProgress& progress,
               uint64_t maxBytes, const FetchCancel* cancel, const FetchDeadlines& deadlines,
               std::wstring* source) {
  auto shared = std::make_shared<Transfer>();
  if (!StartDetachedThread([shared, url, maxBytes] { RunTransfer(shared, url, maxBytes); })) {
    error = L"\"" + url + L"\" could not be read: no thread could be started.";
    return false;
  }
  Transfer& t = *shared;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point lastNews = start;
  size_t reported = 0;
  bool answered = false;
  std::unique_lock<std::mutex> lock(t.mutex);
  auto giveUp = [&](const std::wstring& text) {
    if (source) *source = t.source;
    t.abandoned = true;
    CloseTransferHandles(t);  // may end a read under way, where the system allows
    error = text;
    return false;
  };
  auto since = [](Clock::time_point from, Clock::time_point now) {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count());
  };
  for (;;) {
    Clock::time_point now = Clock::now();
    if (t.answered && !answered) {
      answered = true;
      lastNews = now;
    }
    if (t.data.size() != reported) {
      reported = t.data.size();
      lastNews = now;
      uint64_t total = t.total;
      if (progress) {
        lock.unlock();
        bool goOn = progress(reported, total);
        lock.lock();
        if (!goOn) return giveUp(kCancelled);
      }
      continue;  // look again: more may have come meanwhile
    }
    if (t.finished) break;
    if (cancel && cancel->cancelled()) return giveUp(kCancelled);
    if (!answered && since(start, now) >= deadlines.headersMs)
      return giveUp(L"\"" + url + L"\" did not answer within " + Seconds(deadlines.headersMs) + L".");
    if (answered && since(lastNews, now) >= deadlines.silenceMs)
      return giveUp(L"\"" + url + L"\" sent nothing for " + Seconds(deadlines.silenceMs) + L".");
    if (since(start, now) >= deadlines.totalMs)
      return giveUp(L"\"" + url + L"\" took longer than " + Seconds(deadlines.totalMs) + L".");
    // A cancel sets only a flag: look at it a few times a second.
    t.changed.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (source) *source = t.source;
  if (!t.ok) {
    error = t.error;
    return false;
  }
  out.swap(t.data);
  return true;
}

// The relative name a scene gives for a resource, checked segment by segment.
bool ConfinedSegments(const std::string& uri, std::vector<std::string>& segments) {
  if (uri.empty() || uri.find(':') != std::string::npos || uri.find('\0') != std::string::npos) return false;
  std::string segment;
  for (size_t i = 0; i <= uri.size(); ++i) {
    if (i == uri.size() || uri[i] == '/' || uri[i] == '\\') {
      if (segment == "..") return false;
      if (segment.empty() && segments.empty()) return false;  // absolute or UNC
      if (!segment.empty() && segment != ".") segments.push_back(segment);
      segment.clear();
    } else {
      segment.push_back(uri[i]);
    }
  }
  return !segments.empty();
}

// A link's name says nothing of where its target lies: a resource counts as
// beside the scene only when no folder or file between the scene's folder
// and it is a link (the scene's own folder may be one).
bool ReachedThroughLink(const std::wstring& base, const std::wstring& target) {
  for (size_t end = base.size(); end <= target.size(); ++end) {
    if (end < target.size() && target[end] != L'\\') continue;
    if (end == base.size()) continue;
    DWORD attributes = GetFileAttributesW(target.substr(0, end).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;  // nothing there: the open fails
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  }
  return false;
}

std::wstring PercentEncoded(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::wstring out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out.push_back(wchar_t(c));
    } else {
      out.push_back(L'%');
      out.push_back(wchar_t(kHex[c >> 4]));
      out.push_back(wchar_t(kHex[c & 15]));
    }
  }
  return out;
}
}  // namespace

bool FetchLocation(const std::wstring& location, std::vector<uint8_t>& out, std::wstring& error,
                   const FetchProgress& progress, uint64_t maxBytes, FetchCancel* cancel,
                   const FetchDeadlines& deadlines, std::wstring* source) {
  out.clear();
  if (source) source->clear();
  if (cancel && cancel->cancelled()) {
    error = kCancelled;
    return false;
  }
  try {
    if (IsHttp(location)) return FetchHttp(location, out, error, progress, maxBytes, cancel, deadlines, source);
    if (source) *source = location;
    std::wstring path = location;
    if (StartsWithAsciiNoCase(location.c_str(), L"file:")) {
      if (!FileUrlToPath(location, path)) {
        error = L"\"" + location + L"\" is not a valid file address.";
        return false;
      }
    } else if (HasOtherScheme(location)) {
      error = L"\"" + location + L"\" cannot be opened: only http, https and file addresses and local files can.";
      return false;
    }
    return FetchFile(path, out, error, progress, maxBytes, cancel);
  } catch (...) {
    out.clear();
    error = L"There is not enough memory to read \"" + location + L"\".";
    return false;
  }
}

ResourceReader ResourcesBeside(const std::wstring& location, uint64_t maxBytes, FetchCancel* cancel) {
  std::wstring base;
  bool http = IsHttp(location);
  if (http) {
    base = location.substr(0, location.find_first_of(L"?#"));
    base = base.substr(0, base.rfind(L'/') + 1);
  } else {
    std::wstring path = location;
    if (StartsWithAsciiNoCase(location.c_str(), L"file:") && !FileUrlToPath(location, path)) return {};
    if (!StartsWithAsciiNoCase(location.c_str(), L"file:") && HasOtherScheme(location)) return {};
    size_t slash = path.find_last_of(L"\\/");
    base = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  }
  return [base, http, maxBytes, cancel](const std::string& uri, std::vector<uint8_t>& out) {
    std::vector<std::string> segments;
    if (!ConfinedSegments(uri, segments)) return false;
    std::wstring target = base;
    for (size_t i = 0; i < segments.size(); ++i) {
      std::wstring wide;
      // A device name opens the device in any folder; refused over http too,
      // so that a scene means the same wherever it lies.
      if (!Utf8ToWide(segments[i], wide) || IsDeviceName(wide)) return false;
      if (i) target += http ? L"/" : L"\\";
      target += http ? PercentEncoded(segments[i]) : wide;
    }
    if (!http && ReachedThroughLink(base, target)) return false;
    std::wstring error;
    return FetchLocation(target, out, error, nullptr, maxBytes, cancel);
  };
}

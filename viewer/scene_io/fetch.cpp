#include "viewer/scene_io/fetch.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>

#include "common/handles.h"
#include "common/web_address.h"
#include "viewer/scene_io/device_name.h"
#include "viewer/scene_io/utf8.h"

namespace {
constexpr DWORD kChunk = 64 * 1024;
constexpr DWORD kTimeoutMs = 30000;

// Non-copyable owner of one WinINet handle, which a cancel may close first
// from another thread.
class InetHandle {
 public:
  InetHandle(HINTERNET h, FetchCancel* cancel) : h_(h), cancel_(cancel) {
    if (h_ && cancel_ && !cancel_->Watch(h_)) {
      InternetCloseHandle(h_);
      h_ = nullptr;
    }
  }
  ~InetHandle() {
    if (h_ && (!cancel_ || cancel_->Unwatch(h_))) InternetCloseHandle(h_);
  }
  InetHandle(const InetHandle&) = delete;
  InetHandle& operator=(const InetHandle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
  FetchCancel* cancel_;
};

const wchar_t kCancelled[] = L"Opening was cancelled.";

bool StartsWithNoCase(const std::wstring& s, const wchar_t* prefix) {
  size_t n = wcslen(prefix);
  return s.size() >= n && _wcsnicmp(s.c_str(), prefix, n) == 0;
}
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

bool FetchHttp(const std::wstring& url, std::vector<uint8_t>& out, std::wstring& error, const FetchProgress& progress,
               uint64_t maxBytes, FetchCancel* cancel) {
  // After a cancel every failure is the cancel's doing.
  auto failed = [&](const std::wstring& text) {
    error = cancel && cancel->cancelled() ? kCancelled : text;
    return false;
  };
  InetHandle session(InternetOpenW(L"Tessary viewer", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0), cancel);
  if (!session) return failed(L"The network could not be used: " + SystemText(GetLastError()) + L".");
  DWORD timeout = kTimeoutMs;
  InternetSetOptionW(session.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
  InternetSetOptionW(session.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  // A scene is read once; a stale cached copy would hide the current one.
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
  InetHandle request(InternetOpenUrlW(session.get(), url.c_str(), nullptr, 0, flags, 0), cancel);
  if (!request) return failed(L"\"" + url + L"\" could not be reached: " + SystemText(GetLastError()) + L".");
  DWORD status = 0, length = sizeof status;
  if (!HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr))
    return failed(L"\"" + url + L"\" gave no valid answer.");
  if (status != 200) {
    error = L"\"" + url + L"\" could not be loaded: the server answered " + std::to_wstring(status) +
            (status == 404 ? L" (not found)." : L".");
    return false;
  }
  wchar_t lengthText[32] = {};
  DWORD lengthSize = sizeof lengthText;
  uint64_t total = 0;
  if (HttpQueryInfoW(request.get(), HTTP_QUERY_CONTENT_LENGTH, lengthText, &lengthSize, nullptr))
    total = _wcstoui64(lengthText, nullptr, 10);
  if (total > maxBytes) {
    error = L"\"" + url + L"\" is too large (" + std::to_wstring(total >> 20) + L" MB).";
    return false;
  }
  out.clear();
  if (total) out.reserve(size_t(total));
  std::vector<uint8_t> chunk(kChunk);
  while (true) {
    // Asking for what has arrived, not a whole chunk, returns here (and to
    // the cancel's check) whenever a server sends anything, however slowly:
    // a closed handle does not end a read that is under way everywhere.
    DWORD available = 0, got = 0;
    if (!InternetQueryDataAvailable(request.get(), &available, 0, 0))
      return failed(L"Reading \"" + url + L"\" failed: " + SystemText(GetLastError()) + L".");
    if (cancel && cancel->cancelled()) return failed(L"");
    if (!InternetReadFile(request.get(), chunk.data(), std::min(kChunk, std::max<DWORD>(available, 1)), &got))
      return failed(L"Reading \"" + url + L"\" failed: " + SystemText(GetLastError()) + L".");
    if (cancel && cancel->cancelled()) return failed(L"");
    if (got == 0) break;
    if (got > maxBytes - out.size()) {
      error = L"\"" + url + L"\" is too large.";
      return false;
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    if (progress && !progress(out.size(), total)) {
      error = kCancelled;
      return false;
    }
  }
  if (total && out.size() != total) {
    error = L"\"" + url + L"\" arrived incomplete.";
    return false;
  }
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

void FetchCancel::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  flag_ = true;
  for (void* h : handles_) InternetCloseHandle(h);
  handles_.clear();
}

bool FetchCancel::Watch(void* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (flag_) return false;
  handles_.push_back(handle);
  return true;
}

bool FetchCancel::Unwatch(void* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find(handles_.begin(), handles_.end(), handle);
  if (found == handles_.end()) return false;
  handles_.erase(found);
  return true;
}

bool FetchLocation(const std::wstring& location, std::vector<uint8_t>& out, std::wstring& error,
                   const FetchProgress& progress, uint64_t maxBytes, FetchCancel* cancel) {
  out.clear();
  if (cancel && cancel->cancelled()) {
    error = kCancelled;
    return false;
  }
  try {
    if (IsHttp(location)) return FetchHttp(location, out, error, progress, maxBytes, cancel);
    std::wstring path = location;
    if (StartsWithNoCase(location, L"file:")) {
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
    if (StartsWithNoCase(location, L"file:") && !FileUrlToPath(location, path)) return {};
    if (!StartsWithNoCase(location, L"file:") && HasOtherScheme(location)) return {};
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

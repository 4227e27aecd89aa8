/*
 * Checks and rewrites text a page hands to the embedded viewer. EscapeScriptString makes text fit
 * inside a script string literal, and PageOrigin cuts a page URL down to its scheme and authority.
 * ResolvePageLocation and ResolvePageFile turn a location a script asked for into an absolute
 * http(s) URL or a local path, or refuse it with a reason in *why. Web locations pass through
 * ParseWebUrl or ResolveAgainst, which normalize host, port, escapes and dot segments into a
 * WebUrl that Text prints. Local paths are allowed only on a file: page and go through
 * ConfineToPageFolder, whose answer depends on what is on disk at the time of the call.
 */
#include "npplugin/page_text.h"

#include <windows.h>

#include <cwctype>
#include <vector>

#include "common/text_case.h"
#include "viewer/scene_io/device_name.h"

namespace {

void AppendUnicodeEscape(std::wstring* out, wchar_t c) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  *out += L"\\u";
  for (int shift = 12; shift >= 0; shift -= 4) *out += kHex[(c >> shift) & 0xF];
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Covers space, tab, line breaks, NUL and DEL; Trim strips these from both ends only.
bool IsSpaceOrControl(wchar_t c) { return c <= 0x20 || c == 0x7F; }

std::wstring Trim(const std::wstring& s) {
  size_t begin = 0, end = s.size();
  while (begin < end && IsSpaceOrControl(s[begin])) ++begin;
  while (end > begin && IsSpaceOrControl(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// The scheme in lower case, or empty: at least two characters, so that a
// drive letter is none.
std::wstring SchemeOf(const std::wstring& s) {
  if (s.empty() || !std::iswalpha(s[0]) || s[0] > 0x7F) return L"";
  size_t i = 1;
  while (i < s.size() && s[i] < 0x80 && (std::iswalnum(s[i]) || s[i] == L'+' || s[i] == L'-' || s[i] == L'.')) ++i;
  if (i < 2 || i >= s.size() || s[i] != L':') return L"";
  return AsciiLower(s.substr(0, i));
}

bool IsWebScheme(const std::wstring& scheme) { return scheme == L"http" || scheme == L"https"; }
bool IsSlash(wchar_t c) { return c == L'/' || c == L'\\'; }

bool IsDrivePath(const std::wstring& s) { return s.size() >= 2 && std::iswalpha(s[0]) && s[0] < 0x80 && s[1] == L':'; }

std::wstring WithoutQueryAndFragment(const std::wstring& url) { return url.substr(0, url.find_first_of(L"?#")); }

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// %XX sequences as UTF-8 bytes, the rest as it is.
std::wstring PercentDecode(const std::wstring& s) {
  std::string bytes;
  std::wstring out;
  // Consecutive escapes are gathered and converted together, so a multi-byte sequence such as
  // %C3%A9 becomes the single character é. flush runs before each plain character and once at the
  // end.
  auto flush = [&] {
    if (bytes.empty()) return;
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), &w[0], n);
    out += w;
    bytes.clear();
  };
  for (size_t i = 0; i < s.size(); ++i) {
    // A percent sign without two hex digits after it is kept as it is, so "100%" does not change.
    if (s[i] == L'%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      bytes += char(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      flush();
      out += s[i];
    }
  }
  flush();
  return out;
}

// The local path of a file: URL ("file:///C:/a/b.html" is "C:\a\b.html",
// "file://server/share/x" is "\\server\share\x").
std::wstring LocalPathOfFileUrl(const std::wstring& url) {
  // Expects url to begin with the five characters "file:"; query and fragment are dropped before
  // anything is decoded.
  std::wstring rest = WithoutQueryAndFragment(url).substr(5);  // after "file:"
  std::wstring host;
  if (rest.size() >= 2 && IsSlash(rest[0]) && IsSlash(rest[1])) {
    size_t end = rest.find_first_of(L"/\\", 2);
    host = rest.substr(2, end == std::wstring::npos ? std::wstring::npos : end - 2);
    rest = end == std::wstring::npos ? L"" : rest.substr(end);
  }
  std::wstring path = PercentDecode(rest);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  // A host of "localhost", in any case, is treated like an empty host and gives a local path.
  if (!host.empty() && AsciiLower(host) != L"localhost") return L"\\\\" + host + path;
  // "\C:\a" loses its leading backslash; a path with no drive, such as "\a", is returned
  // unchanged.
  if (path.size() >= 3 && path[0] == L'\\' && IsDrivePath(path.substr(1))) path.erase(0, 1);
  return path;
}

// Stores the reason and returns false, so a caller can return the result directly.
bool Refuse(std::wstring* why, const std::wstring& reason) {
  *why = reason;
  return false;
}

}  // namespace

std::wstring EscapeScriptString(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    switch (c) {
      // Both kinds of quote are escaped, so the result fits in a literal delimited by either.
      case L'\\': out += L"\\\\"; continue;
      case L'"': out += L"\\\""; continue;
      case L'\'': out += L"\\'"; continue;
      case L'\n': out += L"\\n"; continue;
      case L'\r': out += L"\\r"; continue;
      case L'\t': out += L"\\t"; continue;
      // Only a slash right after '<' is escaped, so "</script>" in the text cannot end an
      // enclosing script element.
      case L'/': out += i > 0 && text[i - 1] == L'<' ? L"\\/" : L"/"; continue;
      default: break;
    }
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      out += c;
      out += text[++i];
    } else if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029 || c == L'%' || IsHighSurrogate(c) ||
               IsLowSurrogate(c)) {
      AppendUnicodeEscape(&out, c);
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring PageOrigin(const std::wstring& url) {
  std::wstring text = Trim(url);
  std::wstring scheme = SchemeOf(text);
  if (scheme.empty()) return L"";
  std::wstring rest = text.substr(scheme.size() + 1);
  std::wstring authority;
  if (rest.size() >= 2 && IsSlash(rest[0]) && IsSlash(rest[1])) {
    size_t end = rest.find_first_of(L"/\\?#", 2);
    authority = rest.substr(2, end == std::wstring::npos ? std::wstring::npos : end - 2);
  }
  return scheme + L"://" + authority;
}

namespace {

// An http(s) URL taken apart; path starts with "/", query without its "?".
struct WebUrl {
  std::wstring scheme, host, port, path, query;
  bool hasQuery = false;
  // The port appears only when set, and a query that is present but empty still prints its "?".
  std::wstring Text() const {
    return scheme + L"://" + host + (port.empty() ? L"" : L":" + port) + path + (hasQuery ? L"?" + query : L"");
  }
};

bool IsHostChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.' || c == L'_';
}

// host[:port] of a web URL: no user name or password (they only disguise
// the host), ASCII names and addresses only, the scheme's own port dropped.
bool ParseAuthority(const std::wstring& authority, WebUrl* url) {
  // Any '@' refuses the whole authority.
  if (authority.empty() || authority.find(L'@') != std::wstring::npos) return false;
  std::wstring host, port;
  // A bracketed host keeps its brackets and may hold only hex digits, ':' and '.'; after ']' only
  // ":port" may follow.
  if (authority[0] == L'[') {
    size_t close = authority.find(L']');
    if (close == std::wstring::npos) return false;
    host = AsciiLower(authority.substr(0, close + 1));
    for (size_t i = 1; i < close; ++i)
      if (!std::iswxdigit(host[i]) && host[i] != L':' && host[i] != L'.') return false;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != L':') return false;
      port = authority.substr(close + 2);
    }
  } else {
    size_t colon = authority.find(L':');
    host = AsciiLower(authority.substr(0, colon));
    if (colon != std::wstring::npos) port = authority.substr(colon + 1);
    for (wchar_t c : host)
      if (!IsHostChar(c)) return false;
    // Empty labels are refused, whether from a leading dot or from ".." anywhere, as in "a..b".
    if (host.empty() || host[0] == L'.' || host.find(L"..") != std::wstring::npos) return false;
  }
  // Refuses "[]", the only bracketed host this short.
  if (host.size() <= 2 && host[0] == L'[') return false;
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (wchar_t c : port) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + unsigned(c - L'0');
  }
  // At most five digits are read, so value cannot overflow. "080" is 80 and is dropped for http,
  // and "08080" is written back as 8080. A colon with no digits leaves no port. url->scheme must
  // already be set.
  if (!port.empty() && (value == 0 || value > 65535)) return false;
  if ((url->scheme == L"http" && value == 80) || (url->scheme == L"https" && value == 443)) port.clear();
  url->host = host;
  url->port = port.empty() ? L"" : std::to_wstring(value);
  return true;
}

bool IsDotSegment(const std::wstring& s) { return s == L"." || AsciiLower(s) == L"%2e"; }
bool IsDoubleDotSegment(const std::wstring& s) {
  std::wstring l = AsciiLower(s);
  return l == L".." || l == L".%2e" || l == L"%2e." || l == L"%2e%2e";
}

void AppendPercentEncoded(std::wstring* out, wchar_t c, wchar_t next) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::string bytes;
  // A valid pair converts together into four UTF-8 bytes. Any other unit converts alone, and a
  // failed conversion appends nothing; U+00E9, for example, gives %C3%A9.
  if (IsHighSurrogate(c) && IsLowSurrogate(next)) {
    wchar_t pair[2] = {c, next};
    bytes = std::string(4, '\0');
    WideCharToMultiByte(CP_UTF8, 0, pair, 2, &bytes[0], 4, nullptr, nullptr);
  } else {
    char buffer[4] = {};
    int n = WideCharToMultiByte(CP_UTF8, 0, &c, 1, buffer, 4, nullptr, nullptr);
    bytes.assign(buffer, n > 0 ? size_t(n) : 0);
  }
  for (unsigned char b : bytes) {
    *out += L'%';
    *out += kHex[b >> 4];
    *out += kHex[b & 15];
  }
}

// Blanks, quotes, angle brackets and everything beyond ASCII as escapes.
std::wstring EncodeUrlPart(const std::wstring& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    wchar_t c = s[i];
    // '%' passes through, so escapes already in the text are not encoded twice. '.' is untouched
    // as well, so RemoveDotSegments still recognizes dot segments afterwards.
    if (c <= 0x20 || c >= 0x7F || c == L'"' || c == L'<' || c == L'>' || c == L'`' || c == L'{' || c == L'}') {
      AppendPercentEncoded(&out, c, i + 1 < s.size() ? s[i + 1] : 0);
      if (IsHighSurrogate(c) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// "." and ".." (also percent-escaped) taken out as URLs take them; ".."
// never climbs above the root.
std::wstring RemoveDotSegments(const std::wstring& path) {
  std::vector<std::wstring> kept;
  // The path must begin with "/"; the first segment is read from index 1.
  size_t start = 1;  // after the leading "/"
  bool endsInFolder = false;
  for (;;) {
    size_t slash = path.find(L'/', start);
    std::wstring segment = path.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
    bool last = slash == std::wstring::npos;
    if (IsDoubleDotSegment(segment)) {
      if (!kept.empty()) kept.pop_back();
      // In "/a/b/../c", a and b are kept, ".." drops b and c is kept, giving "/a/c". "/a/b/.."
      // gives "/a/" because its last segment was a dot segment, and "/.." gives "/".
      endsInFolder = last;
    } else if (IsDotSegment(segment)) {
      endsInFolder = last;
    } else {
      kept.push_back(segment);
      endsInFolder = false;
    }
    if (last) break;
    start = slash + 1;
  }
  std::wstring out;
  for (const std::wstring& segment : kept) out += L"/" + segment;
  if (out.empty() || endsInFolder) out += L"/";
  return out;
}

// The path and query of a reference, with its fragment dropped.
void SplitReference(const std::wstring& ref, std::wstring* path, std::wstring* query, bool* hasQuery) {
  // The fragment is cut off first, so a '?' inside it is never read as a query.
  std::wstring text = ref.substr(0, ref.find(L'#'));
  size_t mark = text.find(L'?');
  *hasQuery = mark != std::wstring::npos;
  *path = text.substr(0, mark);
  *query = *hasQuery ? text.substr(mark + 1) : L"";
}

// An absolute http(s) URL ("scheme://authority/path?query"), backslashes
// read as slashes as browsers do.
bool ParseWebUrl(const std::wstring& text, WebUrl* url) {
  std::wstring s = text;
  for (wchar_t& c : s)
    if (c == L'\\') c = L'/';
  url->scheme = SchemeOf(s);
  if (!IsWebScheme(url->scheme)) return false;
  std::wstring rest = s.substr(url->scheme.size() + 1);
  if (rest.compare(0, 2, L"//") != 0) return false;
  size_t end = rest.find_first_of(L"/?#", 2);
  if (!ParseAuthority(rest.substr(2, end == std::wstring::npos ? std::wstring::npos : end - 2), url)) return false;
  std::wstring path;
  SplitReference(end == std::wstring::npos ? L"" : rest.substr(end), &path, &url->query, &url->hasQuery);
  url->path = RemoveDotSegments(EncodeUrlPart(path.empty() ? L"/" : path));
  url->query = EncodeUrlPart(url->query);
  return true;
}

// A reference without scheme or authority against a web page's URL.
bool ResolveAgainst(const WebUrl& base, const std::wstring& reference, WebUrl* url) {
  std::wstring ref = reference;
  for (wchar_t& c : ref)
    if (c == L'\\') c = L'/';
  if (ref.compare(0, 2, L"//") == 0) return false;  // another authority: said in full or not at all
  std::wstring path, query;
  bool hasQuery = false;
  SplitReference(ref, &path, &query, &hasQuery);
  *url = base;
  url->hasQuery = hasQuery;
  url->query = EncodeUrlPart(query);
  if (path.empty()) {
    // An empty or fragment-only reference resolves to nothing, while "?q" keeps the base path with
    // the new query. Scheme, host and port always come from the base, and the base's query is
    // never carried over.
    if (!hasQuery) return false;
  } else if (path[0] == L'/') {
    url->path = RemoveDotSegments(EncodeUrlPart(path));
  } else {
    // A relative path joins the base's folder: base path "/docs/page.html" with "../img/a.png"
    // gives "/docs/../img/a.png", and then "/img/a.png".
    url->path = RemoveDotSegments(base.path.substr(0, base.path.rfind(L'/') + 1) + EncodeUrlPart(path));
  }
  return true;
}

std::wstring FullPath(const std::wstring& path) {
  // The first call returns the size needed including the terminator, and the second the length
  // without it. A second result not below the buffer size means the path changed between the
  // calls, so empty is returned.
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0 || n > 32768) return L"";
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  if (n == 0 || n >= full.size()) return L"";
  full.resize(n);
  return full;
}

// A local path of a local page: its folder and below as the file system
// resolves them. Not out through "..", not through a link or junction below
// the folder, not on a share, no device and no alternate stream.
bool ConfineToPageFolder(const std::wstring& pageUrl, const std::wstring& candidate, std::wstring* resolved,
                         std::wstring* why) {
  const wchar_t kOutside[] = L"a local page opens only files in its own folder and below";
  std::wstring pagePath = LocalPathOfFileUrl(pageUrl);
  // The page path must have the form "X:\..."; a page on a share gets no folder here.
  if (!IsDrivePath(pagePath) || pagePath.size() < 3 || pagePath[2] != L'\\')
    return Refuse(why, L"the page's folder is not known");
  // With its backslash: "C:" alone would be the drive's current folder.
  std::wstring folder = FullPath(pagePath.substr(0, pagePath.find_last_of(L'\\') + 1));
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  std::wstring full = FullPath(candidate);
  if (folder.size() < 2 || full.size() < 3 || !IsDrivePath(full) || full[2] != L'\\')
    return Refuse(why, kOutside);
  // A colon past the drive, as in "a.mkp:stream", is refused.
  if (full.find(L':', 2) != std::wstring::npos) return Refuse(why, kOutside);
  // A backslash must follow the folder name, with at least one character after it. With folder
  // "C:\site", both "C:\site2\x" and the folder itself are refused.
  if (full.size() <= folder.size() + 1 || full[folder.size()] != L'\\' ||
      !SameFileName(full.substr(0, folder.size()), folder))
    return Refuse(why, kOutside);
  // Each component after the folder is checked along with the path up to it. For "C:\site\a\b.mkp"
  // that means "a" at "C:\site\a", then "b.mkp" at the full path; the folder's own components are
  // not checked.
  for (size_t end = folder.size() + 1; end <= full.size(); ++end) {
    if (end < full.size() && full[end] != L'\\') continue;
    size_t begin = full.rfind(L'\\', end - 1) + 1;
    std::wstring component = full.substr(begin, end - begin);
    // An empty component, as from a trailing backslash, is refused.
    if (component.empty() || IsDeviceName(component)) return Refuse(why, kOutside);
    DWORD attributes = GetFileAttributesW(full.substr(0, end).c_str());
    // A path that does not exist yet passes, so a new file can be named; an existing link or
    // junction anywhere below the folder is refused.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return Refuse(why, kOutside);
  }
  *resolved = full;
  return true;
}

}  // namespace

bool ResolvePageLocation(const std::wstring& pageUrl, const std::wstring& rawLocation, std::wstring* resolved,
                         std::wstring* why) {
  std::wstring page = Trim(pageUrl);
  std::wstring location = Trim(rawLocation);
  // Both inputs were trimmed of blanks and control characters, so "  " counts as no location.
  if (location.empty()) return Refuse(why, L"no location given");
  for (wchar_t c : location)
    if (c < 0x20 || c == 0x7F) return Refuse(why, L"control characters in the location");
  // Device and raw-path forms skip the system's path rules altogether;
  // refused in any context rather than read as a URL's path.
  if (location.size() >= 4 && IsSlash(location[0]) &&
      ((IsSlash(location[1]) && (location[2] == L'?' || location[2] == L'.') && IsSlash(location[3])) ||
       (location[1] == L'?' && location[2] == L'?' && IsSlash(location[3]))))
    return Refuse(why, L"device paths are not opened for pages");

  const std::wstring pageScheme = SchemeOf(page);
  const bool localPage = pageScheme == L"file";
  const std::wstring scheme = SchemeOf(location);
  const bool network = location.size() >= 2 && IsSlash(location[0]) && IsSlash(location[1]);

  WebUrl url;
  if (IsWebScheme(scheme)) {
    std::wstring rest = location.substr(scheme.size() + 1);
    if (rest.size() >= 2 && IsSlash(rest[0]) && IsSlash(rest[1])) {
      if (!ParseWebUrl(location, &url)) return Refuse(why, L"not a valid web address");
      *resolved = url.Text();
      return true;
    }
    // "http:x" is relative on a page of that scheme, and nothing elsewhere.
    WebUrl base;
    if (scheme != pageScheme || !ParseWebUrl(page, &base) || !ResolveAgainst(base, rest, &url))
      return Refuse(why, L"not a valid web address");
    *resolved = url.Text();
    return true;
  }
  if (localPage) {
    std::wstring candidate;
    if (scheme == L"file") {
      candidate = LocalPathOfFileUrl(location);
    } else if (!scheme.empty()) {
      return Refuse(why, L"only http, https and file locations can be opened");
    } else if (network) {
      return Refuse(why, L"network and device paths are not opened for pages");
    } else {
      candidate = location;
      for (wchar_t& c : candidate)
        if (c == L'/') c = L'\\';
      std::wstring pagePath = LocalPathOfFileUrl(page);
      if (!IsDrivePath(candidate)) {
        if (candidate[0] == L'\\')
          candidate = pagePath.substr(0, 2) + candidate;  // rooted: on the page's drive
        else
          candidate = pagePath.substr(0, pagePath.find_last_of(L'\\') + 1) + candidate;
      }
    }
    // A file URL with a host other than localhost becomes "\\host\..." and is refused here.
    if (candidate.size() >= 2 && IsSlash(candidate[0]) && IsSlash(candidate[1]))
      return Refuse(why, L"network and device paths are not opened for pages");
    return ConfineToPageFolder(page, candidate, resolved, why);
  }
  if (!scheme.empty())
    return Refuse(why, scheme == L"file" ? L"a page from the web may not open local files"
                                         : L"only http and https locations can be opened");
  if (network || IsDrivePath(location)) return Refuse(why, L"a page from the web may not open local or network paths");
  WebUrl base;
  if (!IsWebScheme(pageScheme) || !ParseWebUrl(page, &base))
    return Refuse(why, L"relative locations need the address of the page");
  if (!ResolveAgainst(base, location, &url)) return Refuse(why, L"not a valid web address");
  *resolved = url.Text();
  return true;
}

bool ResolvePageFile(const std::wstring& pageUrl, const std::wstring& location, std::wstring* resolved,
                     std::wstring* why) {
  // Markups go to and come from the local page's own folder only: a web
  // page has no files of the user's to read or write.
  if (SchemeOf(Trim(pageUrl)) != L"file")
    return Refuse(why, L"a page from the web cannot load or save markups files");
  std::wstring local;
  // On a local page, an http(s) location resolves to a URL, which then fails the drive-path test
  // below.
  if (!ResolvePageLocation(pageUrl, location, &local, why)) return false;
  if (!IsDrivePath(local)) return Refuse(why, L"markups files are read and written only beside a local page");
  *resolved = local;
  return true;
}

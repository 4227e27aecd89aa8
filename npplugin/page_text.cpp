#include "npplugin/page_text.h"

#include <windows.h>

#include <cwctype>

namespace {

void AppendUnicodeEscape(std::wstring* out, wchar_t c) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  *out += L"\\u";
  for (int shift = 12; shift >= 0; shift -= 4) *out += kHex[(c >> shift) & 0xF];
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = wchar_t(std::towlower(c));
  return s;
}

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
  return Lower(s.substr(0, i));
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
  auto flush = [&] {
    if (bytes.empty()) return;
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), &w[0], n);
    out += w;
    bytes.clear();
  };
  for (size_t i = 0; i < s.size(); ++i) {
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
  if (!host.empty() && Lower(host) != L"localhost") return L"\\\\" + host + path;
  if (path.size() >= 3 && path[0] == L'\\' && IsDrivePath(path.substr(1))) path.erase(0, 1);
  return path;
}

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
      case L'\\': out += L"\\\\"; continue;
      case L'"': out += L"\\\""; continue;
      case L'\'': out += L"\\'"; continue;
      case L'\n': out += L"\\n"; continue;
      case L'\r': out += L"\\r"; continue;
      case L'\t': out += L"\\t"; continue;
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

bool ResolvePageLocation(const std::wstring& pageUrl, const std::wstring& rawLocation, std::wstring* resolved,
                         std::wstring* why) {
  std::wstring page = Trim(pageUrl);
  std::wstring location = Trim(rawLocation);
  if (location.empty()) return Refuse(why, L"no location given");
  for (wchar_t c : location)
    if (c < 0x20 || c == 0x7F) return Refuse(why, L"control characters in the location");
  // Device and raw-path forms skip the system's path rules altogether.
  if (location.size() >= 4 && IsSlash(location[0]) && IsSlash(location[1]) &&
      (location[2] == L'?' || location[2] == L'.') && IsSlash(location[3]))
    return Refuse(why, L"device paths are not opened for pages");
  if (location.size() >= 4 && IsSlash(location[0]) && location[1] == L'?' && location[2] == L'?' && IsSlash(location[3]))
    return Refuse(why, L"device paths are not opened for pages");

  const std::wstring pageScheme = SchemeOf(page);
  const bool localPage = pageScheme == L"file";
  const bool webPage = IsWebScheme(pageScheme);
  const std::wstring scheme = SchemeOf(location);

  if (IsWebScheme(scheme)) {
    *resolved = location;
    return true;
  }
  if (!scheme.empty()) {
    if (scheme == L"file" && localPage) {
      *resolved = location;
      return true;
    }
    return Refuse(why, scheme == L"file" ? L"a page from the web may not open local files"
                                         : L"only http and https locations can be opened");
  }
  const bool network = location.size() >= 2 && IsSlash(location[0]) && IsSlash(location[1]);
  if (network || IsDrivePath(location)) {
    if (localPage) {
      *resolved = location;
      return true;
    }
    return Refuse(why, L"a page from the web may not open local or network paths");
  }
  if (localPage) {
    std::wstring pagePath = LocalPathOfFileUrl(page);
    std::wstring relative = location;
    for (wchar_t& c : relative)
      if (c == L'/') c = L'\\';
    if (relative[0] == L'\\') {
      // Rooted: on the page's own drive or share.
      std::wstring root = IsDrivePath(pagePath) ? pagePath.substr(0, 2) : L"";
      if (root.empty()) return Refuse(why, L"the page's folder is not known");
      *resolved = root + relative;
    } else {
      size_t slash = pagePath.find_last_of(L'\\');
      if (slash == std::wstring::npos) return Refuse(why, L"the page's folder is not known");
      *resolved = pagePath.substr(0, slash + 1) + relative;
    }
    return true;
  }
  if (!webPage) return Refuse(why, L"relative locations need the address of the page");
  std::wstring relative = location;
  for (wchar_t& c : relative)
    if (c == L'\\') c = L'/';
  std::wstring origin = PageOrigin(page);
  if (relative[0] == L'/') {
    *resolved = origin + relative;
    return true;
  }
  std::wstring path = WithoutQueryAndFragment(page).substr(origin.size());
  size_t slash = path.find_last_of(L'/');
  *resolved = origin + (slash == std::wstring::npos ? L"/" : path.substr(0, slash + 1)) + relative;
  return true;
}

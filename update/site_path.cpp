#include "update/site_path.h"

#include <cwctype>

namespace {
bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The device names that Windows opens whatever folder they are in.
bool IsDeviceName(const std::wstring& component) {
  // The part before the first dot decides ("con.txt" is the console too).
  std::wstring stem = component.substr(0, component.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& c : stem) c = (wchar_t)towupper(c);
  static const wchar_t* const kNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* name : kNames)
    if (stem == name) return true;
  if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
      ((stem[3] >= L'1' && stem[3] <= L'9') || stem[3] == 0xB9 || stem[3] == 0xB2 || stem[3] == 0xB3))
    return true;
  return false;
}
}  // namespace

const wchar_t* UnsafeSitePath(const std::wstring& path) {
  if (path.empty()) return L"is empty";
  if (IsSeparator(path[0])) return L"begins with a separator";
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::wstring component = path.substr(start, end - start);
    if (component.empty()) return L"holds an empty folder name";
    if (component == L"." || component == L"..") return L"holds \".\" or \"..\"";
    for (wchar_t c : component) {
      if (c < 0x20) return L"holds a control character";
      if (c == L':') return L"holds a drive or stream (\":\")";
      if (c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*')
        return L"holds a character Windows does not allow in names";
    }
    if (component.back() == L' ' || component.back() == L'.') return L"holds a name ending in a blank or a dot";
    if (IsDeviceName(component)) return L"names a device";
    if (end == path.size()) return nullptr;
    start = end + 1;
  }
}

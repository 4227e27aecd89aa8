#include "update/site_path.h"

#include <cwchar>

#include "common/text_case.h"

namespace {
bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The device names that Windows opens whatever folder they are in. On the
// name's characters in place: a manifest holds thousands of names.
bool IsDeviceName(const wchar_t* name, size_t length) {
  // The part before the first dot decides ("con.txt" is the console too).
  size_t stem = 0;
  while (stem < length && name[stem] != L'.') ++stem;
  while (stem > 0 && name[stem - 1] == L' ') --stem;
  if (stem < 3 || stem > 7) return false;  // no device name is shorter or longer
  wchar_t upper[8] = {};
  for (size_t i = 0; i < stem; ++i) upper[i] = AsciiUpper(name[i]);
  static const wchar_t* const kNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kNames)
    if (wcscmp(upper, device) == 0) return true;
  return stem == 4 && (wcsncmp(upper, L"COM", 3) == 0 || wcsncmp(upper, L"LPT", 3) == 0) &&
         ((upper[3] >= L'1' && upper[3] <= L'9') || upper[3] == 0xB9 || upper[3] == 0xB2 || upper[3] == 0xB3);
}
}  // namespace

const wchar_t* UnsafeSitePath(const std::wstring& path) {
  if (path.empty()) return L"is empty";
  if (IsSeparator(path[0])) return L"begins with a separator";
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const wchar_t* component = path.data() + start;
    size_t length = end - start;
    if (length == 0) return L"holds an empty folder name";
    if ((length == 1 && component[0] == L'.') || (length == 2 && component[0] == L'.' && component[1] == L'.'))
      return L"holds \".\" or \"..\"";
    for (size_t i = 0; i < length; ++i) {
      wchar_t c = component[i];
      if (c < 0x20) return L"holds a control character";
      if (c == L':') return L"holds a drive or stream (\":\")";
      if (c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*')
        return L"holds a character Windows does not allow in names";
    }
    if (component[length - 1] == L' ' || component[length - 1] == L'.') return L"holds a name ending in a blank or a dot";
    if (IsDeviceName(component, length)) return L"names a device";
    if (end == path.size()) return nullptr;
    start = end + 1;
  }
}

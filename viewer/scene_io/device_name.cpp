/*
 * Reduces one path component to an uppercased stem, then matches it against fixed device names and
 * against COM or LPT followed by one digit.
 */
#include "viewer/scene_io/device_name.h"

#include "common/text_case.h"

bool IsDeviceName(const std::wstring& component) {
  // The part before the first dot decides ("con.txt" is the console too).
  std::wstring stem = component.substr(0, component.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  stem = AsciiUpper(stem);
  static const wchar_t* const kNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* name : kNames)
    if (stem == name) return true;
  // Exactly one character may follow COM or LPT, so "COM10" and "COM0" are not devices.
  return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
         ((stem[3] >= L'1' && stem[3] <= L'9') || stem[3] == 0xB9 || stem[3] == 0xB2 || stem[3] == 0xB3);
}

/*
 * Scans for the first direction control and returns the text as is when there is none; from there
 * it copies character by character, swapping each control for its code point.
 */
#include "ui/visible_text.h"

#include <cwchar>

bool IsDirectionControl(wchar_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

std::wstring WithVisibleControls(const wchar_t* text) {
  std::wstring shown;
  if (!text) return shown;
  const wchar_t* p = text;
  while (*p && !IsDirectionControl(*p)) ++p;
  // Most texts have none: one copy.
  if (!*p) return text;
  shown.assign(text, p);
  for (; *p; ++p) {
    if (!IsDirectionControl(*p)) {
      shown += *p;
      continue;
    }
    wchar_t mark[12];
    // Every control is at most 0x2069, so each mark is exactly eight characters.
    _snwprintf(mark, 11, L"[U+%04X]", static_cast<unsigned>(*p));
    mark[11] = 0;
    shown += mark;
  }
  return shown;
}

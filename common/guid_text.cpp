/*
 * Converts GUIDs to and from braced upper-case text and compares them. GuidToText prints Data4[0]
 * as the low and Data4[1] as the high byte of one 16-bit field, so bytes 0x12, 0x34 print as
 * "3412". TextToGuid first checks the brace and dash positions, then reads each fixed-width hex
 * field with HexField and splits that field back the same way. GuidEquals compares the 16 bytes as
 * four 32-bit words.
 */
#include "common/guid_text.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

void GuidToText(const GUID& g, wchar_t* buffer, size_t capacityChars) {
  unsigned fourth = (unsigned)g.Data4[0] | ((unsigned)g.Data4[1] << 8);
  _snwprintf(buffer, capacityChars, L"{%08X-%04X-%04X-%04X-%02X%02X%02X%02X%02X%02X}",
             (unsigned)g.Data1, (unsigned)g.Data2, (unsigned)g.Data3, fourth, g.Data4[2], g.Data4[3],
             g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  // _snwprintf leaves the buffer unterminated when the text fills it, so the last character is set
  // to zero; a capacity of zero writes nothing.
  if (capacityChars) buffer[capacityChars - 1] = 0;
}

std::wstring GuidToText(const GUID& guid) {
  wchar_t buffer[40];
  GuidToText(guid, buffer, 40);
  return buffer;
}

namespace {
// Reads exactly `digits` characters. A terminator or any non-hex character fails, so a short
// string is caught here.
bool HexField(const wchar_t* p, int digits, unsigned long* out) {
  unsigned long v = 0;
  for (int i = 0; i < digits; ++i) {
    wchar_t c = p[i];
    int d = (c >= L'0' && c <= L'9') ? c - L'0'
          : (c >= L'a' && c <= L'f') ? c - L'a' + 10
          : (c >= L'A' && c <= L'F') ? c - L'A' + 10 : -1;
    if (d < 0) return false;
    v = (v << 4) | (unsigned long)d;
  }
  *out = v;
  return true;
}
}  // namespace

bool TextToGuid(const wchar_t* t, GUID* guid) {
  memset(guid, 0, sizeof *guid);
  // Only the first 38 characters are examined; any text after the closing brace is accepted.
  if (!t || wcslen(t) < 38 || t[0] != L'{' || t[9] != L'-' || t[14] != L'-' || t[19] != L'-' ||
      t[24] != L'-' || t[37] != L'}')
    return false;
  unsigned long d1, d2, d3, d4, b;
  if (!HexField(t + 1, 8, &d1) || !HexField(t + 10, 4, &d2) || !HexField(t + 15, 4, &d3) ||
      !HexField(t + 20, 4, &d4))
    return false;
  // Built in a local and copied out only after every byte field parses, so a failure leaves the
  // zeroed GUID.
  GUID g;
  g.Data1 = d1;
  g.Data2 = (unsigned short)d2;
  g.Data3 = (unsigned short)d3;
  g.Data4[0] = (unsigned char)(d4 & 0xFF);
  g.Data4[1] = (unsigned char)(d4 >> 8);
  for (int i = 0; i < 6; ++i) {
    if (!HexField(t + 25 + 2 * i, 2, &b)) return false;
    g.Data4[2 + i] = (unsigned char)b;
  }
  *guid = g;
  return true;
}

bool GuidEquals(const GUID& a, const GUID& b) {
  uint32_t wa[4], wb[4];
  memcpy(wa, &a, 16);
  memcpy(wb, &b, 16);
  return wa[0] == wb[0] && wa[1] == wb[1] && wa[2] == wb[2] && wa[3] == wb[3];
}

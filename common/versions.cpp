#include "common/versions.h"

#include <windows.h>

#include <cwchar>

namespace {
// Copies the next component (up to "." or the end, at most 259 characters)
// and steps over the ".".
const wchar_t* NextComponent(const wchar_t* p, wchar_t* out) {
  int n = 0;
  while (*p && *p != L'.') {
    if (n < 259) out[n++] = *p;
    ++p;
  }
  out[n] = 0;
  if (*p == L'.') ++p;
  return p;
}
}  // namespace

int CompareVersions(const wchar_t* a, const wchar_t* b) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  wchar_t ca[260], cb[260];
  while (*a && *b) {
    a = NextComponent(a, ca);
    b = NextComponent(b, cb);
    wchar_t* restA;
    wchar_t* restB;
    unsigned long na = wcstoul(ca, &restA, 10);
    unsigned long nb = wcstoul(cb, &restB, 10);
    if (na > nb) return 1;
    if (na < nb) return -1;
    int r = lstrcmpW(restA, restB);
    if (r != 0) return r;
  }
  if (*a) return 1;
  if (*b) return -1;
  return 0;
}

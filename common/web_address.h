// The one test of whether an address is a web address, for every part that
// fetches (the update client and the viewer): URL schemes are
// case-insensitive, so "HTTP://" and "Https://" are web addresses, while
// anything else is a path. Header only, so that the viewer, which links none
// of the update client's libraries, shares it too.
#pragma once
#include <string>

#include "common/text_case.h"

enum class WebScheme { kNone, kHttp, kHttps };

inline WebScheme WebSchemeOf(const wchar_t* address) {
  if (!address) return WebScheme::kNone;
  if (StartsWithAsciiNoCase(address, L"http://")) return WebScheme::kHttp;
  if (StartsWithAsciiNoCase(address, L"https://")) return WebScheme::kHttps;
  return WebScheme::kNone;
}
inline bool IsWebAddress(const wchar_t* address) { return WebSchemeOf(address) != WebScheme::kNone; }
inline bool IsWebAddress(const std::wstring& address) { return IsWebAddress(address.c_str()); }
inline bool IsHttpsAddress(const std::wstring& address) { return WebSchemeOf(address.c_str()) == WebScheme::kHttps; }

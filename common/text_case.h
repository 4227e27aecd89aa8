// Letter case by the two rules the system needs. Texts of protocols (URL
// schemes and hosts, name extensions, device names) fold the ASCII letters
// only, as their rules say. Names of files and folders fold as Windows' file
// systems do, whatever the user's language: "i" and "I" are one letter even
// in Turkish, the dotted and the dotless I are letters of their own, and
// other scripts' letters fold too. Header only, so that the viewer, which
// links none of the update client's libraries, shares it too. The ASCII
// rule needs no system: parsers that use it still build natively for their
// fuzz targets.
#pragma once
#ifdef _WIN32
#include <windows.h>
#endif

#include <string>

inline wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; }
inline wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c; }

inline std::wstring AsciiLower(std::wstring text) {
  for (wchar_t& c : text) c = AsciiLower(c);
  return text;
}
inline std::wstring AsciiUpper(std::wstring text) {
  for (wchar_t& c : text) c = AsciiUpper(c);
  return text;
}

// True when `text` begins with `prefix`, ASCII letters compared without case.
inline bool StartsWithAsciiNoCase(const wchar_t* text, const wchar_t* prefix) {
  if (!text) return false;
  for (; *prefix; ++text, ++prefix)
    if (AsciiLower(*text) != AsciiLower(*prefix)) return false;  // the text's end differs from any letter
  return true;
}

#ifdef _WIN32
// A file or folder name (or a whole path) in upper case: the key under which
// names that Windows takes for one are one. Agrees with SameFileName.
inline std::wstring FileNameUpper(std::wstring name) {
  if (!name.empty()) CharUpperBuffW(&name[0], (DWORD)name.size());
  return name;
}

// Orders names as Windows compares them without case (registry key names
// too): negative, 0 or positive.
inline int CompareFileNames(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
  return CompareStringOrdinal(a, (int)aLength, b, (int)bLength, TRUE) - CSTR_EQUAL;
}
inline int CompareFileNames(const std::wstring& a, const std::wstring& b) {
  return CompareFileNames(a.c_str(), a.size(), b.c_str(), b.size());
}
inline bool SameFileName(const std::wstring& a, const std::wstring& b) { return CompareFileNames(a, b) == 0; }
#endif  // _WIN32

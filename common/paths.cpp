/*
 * Appends backslashes, joins folders with names, turns slashes into backslashes, and cleans names
 * for folders and files. The WString overloads forward to the std::wstring ones.
 */
#include "common/paths.h"

#include <cstring>
#include <cwchar>

void AppendBackslash(WString& path) { path.AppendBackslash(); }

void AppendBackslash(std::wstring& path) {
  if (!path.empty() && path.back() != L'\\') path += L'\\';
}

void AppendBackslash(wchar_t* buffer, size_t capacityChars) {
  size_t n = wcslen(buffer);
  // The buffer forms change nothing unless both the backslash and the terminator fit. With
  // capacity 8 and a 7-character text, n + 1 = 8 is not below 8, so the text stays as it is.
  if (n == 0 || buffer[n - 1] == L'\\' || n + 1 >= capacityChars) return;
  buffer[n] = L'\\';
  buffer[n + 1] = 0;
}

void AppendBackslash(char* buffer, size_t capacityBytes) {
  size_t n = strlen(buffer);
  if (n == 0 || buffer[n - 1] == '\\' || n + 1 >= capacityBytes) return;
  buffer[n] = '\\';
  buffer[n + 1] = 0;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  // A folder ending in "/" also counts as already separated, so "C:/x/" and "a" give "C:/x/a".
  if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L'\\' + name;
}

std::wstring JoinPath(const WString& folder, const std::wstring& name) { return JoinPath(folder.str(), name); }

void SlashesToBackslashes(std::wstring& path) {
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
}

void SlashesToBackslashes(WString& path) {
  if (path.IsSet()) SlashesToBackslashes(path.str());
}

namespace {
void TrimRight(std::wstring& s) {
  while (!s.empty() && s.back() == L' ') s.pop_back();
}
}  // namespace

void MakeSafeName(WString& name) {
  if (!name.IsSet()) return;
  std::wstring& s = name.str();
  TrimRight(s);
  // Dots are replaced as well, so ".." becomes "__" and "a.b" becomes "a_b".
  for (wchar_t& c : s)
    if (c < 33 || c == L'.' || c == L'\\' || c == L'/' || c == L'*') c = L'_';
}

void MakeSafeFileName(WString& name) {
  if (!name.IsSet()) return;
  std::wstring& s = name.str();
  TrimRight(s);
  // Unlike folder names, dots and inner spaces (32) are kept here.
  for (wchar_t& c : s)
    if (c < 32 || c == L'\\' || c == L'/' || c == L'*') c = L'_';
}

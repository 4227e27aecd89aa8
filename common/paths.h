// Path joining and name cleaning. Paths are wide with "\" as separator.
#pragma once
#include <cstddef>
#include <string>

#include "common/wstring.h"

// Append "\" unless the text is empty or already ends in one.
void AppendBackslash(WString& path);
void AppendBackslash(std::wstring& path);
void AppendBackslash(wchar_t* buffer, size_t capacityChars);
void AppendBackslash(char* buffer, size_t capacityBytes);

// folder + "\" + name, without doubling a separator the folder ends in; an
// empty folder gives the name alone.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
std::wstring JoinPath(const WString& folder, const std::wstring& name);

void SlashesToBackslashes(WString& path);
void SlashesToBackslashes(std::wstring& path);

// Folder names of an update site: trailing blanks removed, then every
// character below 33 and . \ / * becomes "_".
void MakeSafeName(WString& name);
// File names: trailing blanks removed, then every character below 32 and \ / * becomes "_".
void MakeSafeFileName(WString& name);

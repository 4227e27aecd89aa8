// The GUID text form of stored configuration: braced, upper-case, with the
// first two of the eight trailing bytes printed as one 16-bit number (so in
// the order second, first). GuidToText and TextToGuid are exact inverses.
#pragma once
#include <windows.h>

#include <string>

std::wstring GuidToText(const GUID& guid);
void GuidToText(const GUID& guid, wchar_t* buffer, size_t capacityChars);  // 39 chars needed
// False when the text does not follow the pattern (the GUID is then zeroed).
bool TextToGuid(const wchar_t* text, GUID* guid);
bool GuidEquals(const GUID& a, const GUID& b);

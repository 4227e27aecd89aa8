#pragma once
// UTF-8 <-> wide text without the platform: wchar_t is UTF-16 on Windows and
// UTF-32 natively (fuzz builds). Malformed input is reported, not guessed at.
#include <string>

// False on malformed UTF-8 (overlongs, surrogates, truncated sequences);
// out then holds U+FFFD where the bad bytes were.
bool Utf8ToWide(const std::string& in, std::wstring& out);
std::wstring WideFromUtf8(const std::string& in);  // lenient form of the above
std::string Utf8FromWide(const std::wstring& in);

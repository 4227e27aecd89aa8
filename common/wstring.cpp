/*
 * Converts between the ANSI code page and UTF-16 in two forms: into a caller's fixed buffer, cut
 * to fit and always terminated, and into whole strings. It also keeps WString's text with a flag
 * that tells a null assignment from an empty one. The buffer forms fall back on the string forms
 * when the text does not fit.
 */
#include "common/wstring.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <vector>

void AnsiToWide(const char* text, wchar_t* buffer, size_t capacityChars) {
  if (!buffer || capacityChars == 0) return;
  buffer[0] = 0;
  if (!text || !*text) return;
  int n = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, buffer, (int)capacityChars);
  // MultiByteToWideChar returns 0 when the buffer is too small, so the whole text is converted
  // again and its first capacityChars - 1 characters are copied. With capacity 4, "hello" keeps
  // "hel".
  if (n == 0) {
    // Too long for the buffer: convert what fits.
    std::wstring all = AnsiToWide(std::string(text));
    size_t count = all.size() < capacityChars - 1 ? all.size() : capacityChars - 1;
    all.copy(buffer, count);
    buffer[count] = 0;
  }
  buffer[capacityChars - 1] = 0;
}

void WideToAnsi(const wchar_t* text, char* buffer, size_t capacityBytes) {
  if (!buffer || capacityBytes == 0) return;
  buffer[0] = 0;
  if (!text || !*text) return;
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, (int)capacityBytes, nullptr, nullptr);
  if (n == 0) {
    std::string all = WideToAnsi(std::wstring(text));
    size_t count = all.size() < capacityBytes - 1 ? all.size() : capacityBytes - 1;
    all.copy(buffer, count);
    buffer[count] = 0;
  }
  buffer[capacityBytes - 1] = 0;
}

std::wstring AnsiToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  // The first call, with no buffer, only asks for the length. Passing the size rather than -1
  // keeps embedded zeros and adds no terminator to the result.
  int n = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text.data(), (int)text.size(), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text.data(), (int)text.size(), &out[0], n);
  return out;
}

std::string WideToAnsi(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), (int)text.size(), &out[0], n, nullptr, nullptr);
  return out;
}

void WString::Assign(const wchar_t* text) {
  text_.clear();
  // set_ records whether any text was given, so Assign(L"") is set but empty while Assign(nullptr)
  // is not set.
  set_ = text != nullptr;
  if (text) text_ = text;
}

void WString::AssignAnsi(const char* text) {
  text_.clear();
  set_ = text != nullptr;
  if (text) text_ = AnsiToWide(std::string(text));
}

void WString::Append(const wchar_t* text) {
  if (!text) return;
  text_ += text;
  set_ = true;
}

void WString::AppendAnsi(const char* text) {
  if (!text) return;
  text_ += AnsiToWide(std::string(text));
  set_ = true;
}

void WString::AppendBackslash() {
  if (!text_.empty() && text_.back() != L'\\') text_ += L'\\';
}

void WString::CopyOut(char* buffer, size_t capacityBytes) const {
  WideToAnsi(text_.c_str(), buffer, capacityBytes);
}

std::wstring FormatWide(const wchar_t* format, ...) {
  wchar_t text[512];
  va_list args;
  va_start(args, format);
  // _vsnwprintf leaves no terminator when it cuts the text at 511 characters, hence the explicit
  // zero below.
  _vsnwprintf(text, 511, format, args);
  va_end(args);
  text[511] = 0;
  return text;
}

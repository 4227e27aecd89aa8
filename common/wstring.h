// WString: the owned wide string of every record, plus the ANSI <-> UTF-16
// conversions used at the edges where narrow text is read or written.
#pragma once
#include <cstddef>
#include <string>

// Converts from the system's ANSI code page. `text` may be null (empty result).
// The result is always zero-terminated inside the buffer; what does not fit is cut.
void AnsiToWide(const char* text, wchar_t* buffer, size_t capacityChars);
// Converts to the ANSI code page with the system's replacement character.
void WideToAnsi(const wchar_t* text, char* buffer, size_t capacityBytes);
std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);
// printf-style wide text for labels and cells, cut at 511 characters.
std::wstring FormatWide(const wchar_t* format, ...);

// Either holds one zero-terminated wide string or nothing; nothing reads as "".
class WString {
public:
  WString() = default;
  explicit WString(const wchar_t* text) { Assign(text); }
  WString(const WString&) = default;
  WString& operator=(const WString&) = default;
  WString(WString&&) noexcept = default;
  WString& operator=(WString&&) noexcept = default;

  void Assign(const wchar_t* text);      // null gives the empty state
  void AssignAnsi(const char* text);     // converted from the ANSI code page
  void Append(const wchar_t* text);
  void AppendAnsi(const char* text);
  void AppendBackslash();                // only when not empty and not already ending in "\"
  void CopyOut(char* buffer, size_t capacityBytes) const;  // to ANSI, cut to fit
  void Free() { text_.clear(); set_ = false; }

  bool IsSet() const { return set_; }
  const wchar_t* c_str() const { return text_.c_str(); }
  size_t length() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  const std::wstring& str() const { return text_; }
  std::wstring& str() { set_ = true; return text_; }

private:
  std::wstring text_;
  bool set_ = false;
};

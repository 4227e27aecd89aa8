// The browser's strings, through the string functions of its component
// library, bound on first use (the library is the browser's: it is loaded
// already when the browser asks for a scriptable object).
#pragma once
#include <string>

#include "npplugin/xpcom.h"

// False when the browser's component library or one of its string
// functions is missing; nothing else here works then.
bool BrowserStringsAvailable();

// Reads a browser string the browser gave us; false when it cannot.
bool ReadBrowserString(const nsAString* text, std::wstring* out);
// Sets a browser string the browser gave us to hold the text.
bool WriteBrowserString(nsAString* text, const std::wstring& value);

// A browser string of our own, finished when it goes.
class BrowserString {
 public:
  BrowserString();
  ~BrowserString();
  BrowserString(const BrowserString&) = delete;
  BrowserString& operator=(const BrowserString&) = delete;
  bool valid() const { return valid_; }
  nsAString* get() { return AsString(&container_); }
  const nsAString* get() const { return AsString(const_cast<nsStringContainer*>(&container_)); }
  bool CopyFrom(const nsAString* source);
  bool CopyTo(nsAString* destination) const;
  bool Read(std::wstring* out) const { return valid_ && ReadBrowserString(get(), out); }
  bool Write(const std::wstring& value) { return valid_ && WriteBrowserString(get(), value); }

 private:
  nsStringContainer container_ = {};
  bool valid_ = false;
};

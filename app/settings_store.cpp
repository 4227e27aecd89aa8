/*
 * Keeps two registry keys, one under the machine root and one under the user root, opened by Open
 * and released by Close or the destructor. Writes and deletes go to each key that opened. Reads
 * try the machine key, then the user key, then the caller's default, through ReadText, which
 * copies at most capacity minus one characters and terminates what it writes. ReadInt reads
 * through the number_ buffer and parses decimal text. The free functions at the end stand apart:
 * each opens the user key named by a path, changes one value and closes it.
 */
#include "app/settings_store.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/wstring.h"

void SettingsStore::Open(const wchar_t* keyPath) {
  // Closing first means a reopen does not keep the earlier handles.
  Close();
  // A failed create sets that handle to null, so later calls skip that root; Open itself never
  // reports failure.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &machine_,
                      nullptr) != ERROR_SUCCESS)
    machine_ = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &user_,
                      nullptr) != ERROR_SUCCESS)
    user_ = nullptr;
}

void SettingsStore::Close() {
  if (machine_) RegCloseKey(machine_);
  if (user_) RegCloseKey(user_);
  machine_ = user_ = nullptr;
}

bool SettingsStore::ReadText(HKEY key, const wchar_t* name, wchar_t* buffer, size_t capacityBytes) {
  // Bytes become characters, rounding down: 101 bytes give 50 characters.
  size_t chars = capacityBytes / sizeof(wchar_t);
  // A missing key, or no room even for the terminator, reads nothing, so the caller falls through
  // to the next source.
  if (!key || chars == 0) return false;
  DWORD type = 0, size = 0;
  // This first query only asks for the size in bytes; a value of another type, such as REG_DWORD,
  // counts as absent.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
  // Read the whole value (it may lack its terminator), then cut it to the
  // buffer: a text that exactly fills the buffer is read whole, a longer one
  // keeps what fits.
  std::vector<wchar_t> value(size / sizeof(wchar_t) + 1, L'\0');
  // The read is offered the value's own size, so the extra last element stays zero: a 10-byte
  // value gets a vector of 6 characters and 10 bytes to fill.
  DWORD got = (DWORD)((value.size() - 1) * sizeof(wchar_t));
  // The type is checked again because the value may have been replaced between the two queries.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  // Measures only the bytes read and stops at the first null, so an unterminated value is measured
  // by its size.
  size_t length = wcsnlen(value.data(), got / sizeof(wchar_t));
  // Truncation: 8 characters into a 5-character buffer keep 4 plus the terminator.
  if (length > chars - 1) length = chars - 1;
  wmemcpy(buffer, value.data(), length);
  buffer[length] = 0;
  return true;
}

void SettingsStore::ReadString(const wchar_t* name, wchar_t* buffer, size_t capacityBytes, const wchar_t* def) {
  // The short-circuit lets a machine value hide the user value entirely, even when the machine
  // value is empty.
  if (ReadText(machine_, name, buffer, capacityBytes) || ReadText(user_, name, buffer, capacityBytes)) return;
  size_t chars = capacityBytes / sizeof(wchar_t);
  // With no room at all the buffer is left untouched.
  if (chars == 0) return;
  // A null default gives an empty string; a default that is too long is cut, and the next line
  // terminates it.
  wcsncpy(buffer, def ? def : L"", chars - 1);
  buffer[chars - 1] = 0;
}

int SettingsStore::ReadInt(const wchar_t* name, int def) {
  // number_ holds 50 characters, so stored text beyond 49 characters is cut before parsing.
  if (!ReadText(machine_, name, number_, sizeof number_) && !ReadText(user_, name, number_, sizeof number_))
    return def;
  int value;
  // Only the leading decimal part counts: "12abc" gives 12, while "abc" gives the default.
  if (swscanf(number_, L"%d", &value) != 1) return def;
  return value;
}

void SettingsStore::WriteString(const wchar_t* name, const wchar_t* text) {
  // The byte count includes the terminator: "42" writes 6 bytes.
  DWORD bytes = (DWORD)((wcslen(text) + 1) * sizeof(wchar_t));
  const BYTE* data = reinterpret_cast<const BYTE*>(text);
  if (machine_) RegSetValueExW(machine_, name, 0, REG_SZ, data, bytes);
  if (user_) RegSetValueExW(user_, name, 0, REG_SZ, data, bytes);
}

void SettingsStore::WriteInt(const wchar_t* name, int value) {
  wchar_t text[16];
  _snwprintf(text, 16, L"%d", value);
  text[15] = 0;
  WriteString(name, text);
}

void SettingsStore::DeleteValue(const wchar_t* name) {
  // Both roots are cleared; otherwise a read would fall back to the copy left in the other.
  if (machine_) RegDeleteValueW(machine_, name);
  if (user_) RegDeleteValueW(user_, name);
}

int ParseNumber(const wchar_t* text) {
  if (!text || !*text) return 0;
  unsigned int value = 0;
  // Only a lowercase "0x" selects hexadecimal; "0X10" is read as decimal and gives 0.
  if (text[0] == L'0' && text[1] == L'x') {
    // The value is read unsigned and then cast, so "0xFFFFFFFF" gives -1; "0x" alone fails the
    // scan and gives 0.
    if (swscanf(text + 2, L"%x", &value) != 1) return 0;
    return (int)value;
  }
  int number = 0;
  // Leading digits only: "12kb" gives 12, and text with no digits gives 0.
  if (swscanf(text, L"%d", &number) != 1) return 0;
  return number;
}

namespace {
// Opens the key part of "key\\path\\value" under HKEY_CURRENT_USER.
HKEY OpenUserValueKey(const char* path, std::wstring* valueName) {
  std::wstring wide = AnsiToWide(std::string(path ? path : ""));
  // "Software\\A\\B" opens key "Software\\A" with value "B"; without a backslash the whole path
  // names a value of the user root itself.
  size_t slash = wide.rfind(L'\\');
  std::wstring keyPath = slash == std::wstring::npos ? std::wstring() : wide.substr(0, slash);
  *valueName = slash == std::wstring::npos ? wide : wide.substr(slash + 1);
  HKEY key = nullptr;
  // KEY_SET_VALUE covers both setting and deleting values; the key is not created, so a missing
  // key returns null.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}
}  // namespace

bool SetUserValue(const char* path, const char* text) {
  std::wstring name;
  HKEY key = OpenUserValueKey(path, &name);
  if (!key) return false;
  std::wstring value = AnsiToWide(std::string(text ? text : ""));
  LONG r = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          (DWORD)((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

bool SetUserValue(const char* path, DWORD number) {
  std::wstring name;
  HKEY key = OpenUserValueKey(path, &name);
  if (!key) return false;
  // Stored as REG_DWORD, unlike SettingsStore, which keeps numbers as text.
  LONG r = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

bool DeleteUserValue(const char* path) {
  std::wstring name;
  HKEY key = OpenUserValueKey(path, &name);
  if (!key) return false;
  // Returns false when the value did not exist, as well as on other errors.
  LONG r = RegDeleteValueW(key, name.c_str());
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

/*
 * Reads and writes a few per-product registry values directly through the Win32 registry calls,
 * each open key held in a RegKey. WriteLastUpdate and WriteUpdateSchedule stamp the machine root
 * and then the user root. The readers look in both roots with a fixed precedence. The anonymous
 * helpers each handle one key, and the public functions only build the key path and pick the
 * roots.
 */
#include "app/direct_keys.h"

#include <cstring>
#include <string>

#include "common/handles.h"
#include "common/wstring.h"

namespace {
const wchar_t kLastUpdateKey[] = L"Software\\Vantrel\\Tessary\\LastUpdate";

void SetBinary(HKEY root, const wchar_t* keyPath, const wchar_t* name, const void* data, DWORD size) {
  RegKey key;
  // A key that cannot be created or opened for writing is skipped silently, and the caller learns
  // nothing of it.
  if (RegCreateKeyExW(root, keyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExW(key.get(), name, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
}

bool GetLastUpdate(HKEY root, const wchar_t* name, FILETIME* when) {
  RegKey key;
  if (RegOpenKeyExW(root, kLastUpdateKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return false;
  BYTE data[16];
  DWORD size = sizeof data, type = 0;
  // The 16-byte buffer takes any value up to 16 bytes, but only a value of exactly 8 is accepted.
  // A larger value fails the query and a shorter one fails the size test, so `when` is left
  // untouched in both cases.
  if (RegQueryValueExW(key.get(), name, nullptr, &type, data, &size) != ERROR_SUCCESS || size != 8) return false;
  memcpy(when, data, 8);
  return true;
}

bool GetSchedule(HKEY root, const std::wstring& keyPath, DWORD* interval, DWORD* enabled) {
  RegKey key;
  if (RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return false;
  DWORD i = 0, e = 0, type = 0, size = sizeof i;
  if (RegQueryValueExW(key.get(), L"Interval", nullptr, &type, reinterpret_cast<BYTE*>(&i), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return false;
  // The size is reset because the first query overwrote it with the length it read. The outputs
  // are written only after both values pass, so a failure leaves the caller's earlier pair intact,
  // which ReadUpdateSchedule relies on when only the machine root holds one.
  size = sizeof e;
  if (RegQueryValueExW(key.get(), L"Enable", nullptr, &type, reinterpret_cast<BYTE*>(&e), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return false;
  *interval = i;
  *enabled = e;
  return true;
}
}  // namespace

void WriteLastUpdate(const wchar_t* productName, const wchar_t* keyName, const FILETIME& when) {
  bool alsoShort = keyName && wcscmp(keyName, L"Meridel") == 0;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    SetBinary(root, kLastUpdateKey, productName, &when, 8);
    if (alsoShort) SetBinary(root, kLastUpdateKey, L"MR", &when, 8);
  }
}

bool ReadLastUpdate(const wchar_t* productName, FILETIME* when) {
  // The || stops at the first success, so a valid user stamp hides the machine stamp entirely.
  return GetLastUpdate(HKEY_CURRENT_USER, productName, when) || GetLastUpdate(HKEY_LOCAL_MACHINE, productName, when);
}

bool ReadUpdateScheduleFrom(HKEY root, const wchar_t* productKeyPath, DWORD* intervalDays, DWORD* enabled) {
  return GetSchedule(root, std::wstring(productKeyPath) + L"\\Update", intervalDays, enabled);
}

bool ReadUpdateSchedule(const wchar_t* productKeyPath, DWORD* intervalDays, DWORD* enabled) {
  std::wstring path = std::wstring(productKeyPath) + L"\\Update";
  bool found = GetSchedule(HKEY_LOCAL_MACHINE, path, intervalDays, enabled);
  // A pair under the user root replaces the machine one.
  if (GetSchedule(HKEY_CURRENT_USER, path, intervalDays, enabled)) found = true;
  return found;
}

void WriteUpdateSchedule(const wchar_t* productKeyPath, DWORD intervalDays, DWORD enabled) {
  std::wstring path = std::wstring(productKeyPath) + L"\\Update";
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    RegKey key;
    // A root that fails to open is skipped, so the other root still gets the pair.
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
      continue;
    RegSetValueExW(key.get(), L"Interval", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&intervalDays), 4);
    RegSetValueExW(key.get(), L"Enable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enabled), 4);
  }
}

void WriteScriptCrc(const wchar_t* productKeyPath, const char* checkCode) {
  std::wstring path = std::wstring(productKeyPath) + L"\\Update";
  RegKey key;
  // The length passed below counts the terminating NUL, as REG_SZ data should.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) !=
      ERROR_SUCCESS)
    return;
  // Stored as narrow text, as the script header carries it.
  RegSetValueExA(key.get(), "ScriptCRC", 0, REG_SZ, reinterpret_cast<const BYTE*>(checkCode),
                 (DWORD)strlen(checkCode) + 1);
}

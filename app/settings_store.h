// Settings under one key path of both the machine and the user root: written
// to both, read machine first. Numbers are stored as decimal REG_SZ text.
#pragma once
#include <windows.h>

#include <cstddef>

class SettingsStore {
public:
  SettingsStore() = default;
  ~SettingsStore() { Close(); }
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Creates or opens the key under both roots. The machine key may fail
  // (no rights); the store then works on the user key alone.
  void Open(const wchar_t* keyPath);
  void Close();

  // Machine REG_SZ, else user REG_SZ, else the default. Capacity in bytes.
  void ReadString(const wchar_t* name, wchar_t* buffer, size_t capacityBytes, const wchar_t* def);
  int ReadInt(const wchar_t* name, int def);
  void WriteString(const wchar_t* name, const wchar_t* text);
  void WriteInt(const wchar_t* name, int value);
  void DeleteValue(const wchar_t* name);

  HKEY MachineKey() const { return machine_; }
  HKEY UserKey() const { return user_; }

private:
  bool ReadText(HKEY key, const wchar_t* name, wchar_t* buffer, size_t capacityBytes);

  HKEY machine_ = nullptr;
  HKEY user_ = nullptr;
  wchar_t number_[50] = {};  // 100 bytes, the text of a number being read
};

// "0x..." is hexadecimal, anything else decimal; empty gives 0.
int ParseNumber(const wchar_t* text);

// Single values under HKEY_CURRENT_USER; the last backslash of `path`
// separates key path and value name, and the key must already exist.
bool SetUserValue(const char* path, const char* text);
bool SetUserValue(const char* path, DWORD number);
bool DeleteUserValue(const char* path);

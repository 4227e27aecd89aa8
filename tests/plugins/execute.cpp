// A plug-in that install scripts run: "exec_XX" answers 0xXX to request 0x10
// and records every request with its two arguments as "code:a1:a2 " in the
// value HKCU\Software\TessaryTest\Execute\<own name>.
#include <cstdio>
#include <cwchar>

#include "tests/plugins/test_plugin.h"

W5_EXPORT uint32_t __stdcall W5DLLFunc(uint32_t request, uintptr_t a1, uintptr_t a2) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\TessaryTest\\Execute", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) == ERROR_SUCCESS) {
    wchar_t text[1024] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    RegQueryValueExW(key, OwnName(), nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    size_t used = wcslen(text);
    _snwprintf(text + used, 1023 - used, L"%x:%u:%u ", request, (unsigned)a1, (unsigned)a2);
    RegSetValueExW(key, OwnName(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   (DWORD)((wcslen(text) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  return request == kRequestApiVersion ? NumberAfter(L"exec_", 0) : 0;
}

// Answers the API version its file name gives: "api_XX" answers 0xXX to
// request 0x10; "ext_XX" answers 0 to 0x10 and 0xXX to 0x1010. It records
// every request code it receives and hands the list back as its condition
// list (kind 4, the last describing request), so a test sees the order and
// the code space; its description names the version stub of the interface
// object it was given. On detach it logs "<name> detached: <codes>" through
// the interface, adding " (another object)" when detach names an interface
// object other than the one attach gave.
#include <cstdio>
#include <cwchar>

#include "tests/plugins/test_plugin.h"

namespace {
wchar_t g_codes[512];
void* g_api = nullptr;
uint32_t g_version = 0;

// Slot of the version stub in each interface.
int VersionSlot(HostInterface i) {
  static const int kSlots[kHostInterfaceCount] = {0, 0, 63, 68, 69};
  return kSlots[i];
}
}  // namespace

W5_EXPORT uint32_t __stdcall W5DLLFunc(uint32_t request, uintptr_t a1, uintptr_t a2) {
  wchar_t code[16];
  _snwprintf(code, 16, L"%s%x", g_codes[0] ? L"," : L"", request);
  code[15] = 0;
  if (wcslen(g_codes) + wcslen(code) < 511) wcscat(g_codes, code);
  const bool extendedName = OwnNameStartsWith(L"ext_");
  const uint32_t base = request & ~kExtendedRequestOffset;
  switch (request == kRequestApiVersionAgain ? request : base) {
    case kRequestApiVersion:
      return extendedName ? 0 : (g_version = NumberAfter(L"api_", 0x95));
    case kRequestApiVersionAgain:
      return extendedName ? (g_version = NumberAfter(L"ext_", 0)) : 0;
    case kRequestAttach:
      g_api = reinterpret_cast<void*>(a1);
      return 1;
    case kRequestVersionText:
      wcscpy(reinterpret_cast<wchar_t*>(a1), L"1.2.3");
      return 1;
    case kRequestDescription: {
      uint32_t answer = Method<uint32_t>(g_api, VersionSlot(InterfaceFor(g_version)));
      _snwprintf(reinterpret_cast<wchar_t*>(a1), kSmallBufferChars, L"$APP_NAME$ Version test, interface %x", answer);
      return 1;
    }
    case kRequestDetails:
      wcscpy(reinterpret_cast<wchar_t*>(a1), L"details");
      return 1;
    case kRequestIdentity:
      memset(reinterpret_cast<void*>(a1), 0x5A, kIdentityBytes);
      return 1;
    case kRequestTextByKind:
      if (a2 != kTextKindRequires) return 0;
      wcscpy(reinterpret_cast<wchar_t*>(a1), g_codes);
      return 1;
    case kRequestDetach: {
      wchar_t line[600];
      _snwprintf(line, 599, L"%s detached: %s%s", OwnName(), g_codes,
                 reinterpret_cast<void*>(a1) == g_api ? L"" : L" (another object)");
      line[599] = 0;
      if (g_api)
        Method<int32_t>(g_api, kOperationSlots[InterfaceFor(g_version)].LogText, uint32_t(0),
                        static_cast<const wchar_t*>(line));
      g_api = nullptr;
      g_codes[0] = 0;
      return 1;
    }
  }
  return 0;
}

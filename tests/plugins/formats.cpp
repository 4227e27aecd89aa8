// Registers five file types at attach, named after its own file name so
// that every copy in a folder has types and extensions of its own (the main
// window benchmark probes a thousand copies).
#include <cstdio>

#include "tests/plugins/test_plugin.h"

namespace {
constexpr int kTypes = 5;
// Scene, Image, Video, Archive, Audio; import, export, both.
const uint32_t kFlags[kTypes] = {0xC01, 0x802, 0x404, 0xC08, 0x810};
wchar_t g_names[kTypes][64];
wchar_t g_extensions[kTypes][64];
}  // namespace

W5_EXPORT uint32_t __stdcall W5DLLFunc(uint32_t request, uintptr_t a1, uintptr_t) {
  const OperationSlots& slots = kOperationSlots[InterfaceFor(0x95)];
  switch (request) {
    case kRequestApiVersion:
      return 0x95;
    case kRequestAttach: {
      void* api = reinterpret_cast<void*>(a1);
      const wchar_t* own = OwnName();
      for (int i = 0; i < kTypes; ++i) {
        _snwprintf(g_names[i], 63, L"Format %d of %s", i + 1, own);
        _snwprintf(g_extensions[i], 63, L"%s%c", own, L'a' + i);
        w5_FILETYPE type{};
        type.Flags = kFlags[i];
        type.Extensions = g_extensions[i];
        type.TypeName = g_names[i];
        type.TypeGuid = {0x5F5F0000u + uint32_t(i), 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
        Method<int32_t>(api, slots.RegisterTYPE, &type);
      }
      return 1;
    }
    case kRequestVersionText:
      _snwprintf(reinterpret_cast<wchar_t*>(a1), kSmallBufferChars, L"1.0.%d", kTypes);
      return 1;
    case kRequestDescription:
      _snwprintf(reinterpret_cast<wchar_t*>(a1), kSmallBufferChars, L"%d file types", kTypes);
      return 1;
  }
  return 0;
}

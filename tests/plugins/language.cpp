// Reads its language strings at attach through LGetString and reports them
// in its description as [1][12][99]. Built three times, with an ANSI, a
// UTF-16 and a malformed "LNG" resource named "eng".
#include <cstdio>

#include "tests/plugins/test_plugin.h"

namespace {
wchar_t g_texts[kSmallBufferChars];
}

W5_EXPORT uint32_t __stdcall W5DLLFunc(uint32_t request, uintptr_t a1, uintptr_t) {
  const int slot = kOperationSlots[kApi95].LGetString;
  switch (request) {
    case kRequestApiVersion:
      return 0x95;
    case kRequestAttach: {
      void* api = reinterpret_cast<void*>(a1);
      const wchar_t* one = Method<const wchar_t*>(api, slot, g_module, int32_t(1));
      const wchar_t* twelve = Method<const wchar_t*>(api, slot, g_module, int32_t(12));
      const wchar_t* missing = Method<const wchar_t*>(api, slot, g_module, int32_t(99));
      _snwprintf(g_texts, kSmallBufferChars - 1, L"[%s][%s][%s]", one, twelve, missing);
      return 1;
    }
    case kRequestDescription:
      wcscpy(reinterpret_cast<wchar_t*>(a1), g_texts);
      return 1;
  }
  return 0;
}

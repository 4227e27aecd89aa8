// A plug-in that declares its entry point with the C calling convention: it
// leaves its three arguments on the stack, which the host must survive.
#include <cwchar>

#include "tests/plugins/test_plugin.h"

W5_EXPORT uint32_t __cdecl W5DLLFunc(uint32_t request, uintptr_t a1, uintptr_t) {
  switch (request) {
    case kRequestApiVersion:
      return 0x95;
    case kRequestVersionText:
      wcscpy(reinterpret_cast<wchar_t*>(a1), L"3.0");
      return 1;
    case kRequestDescription:
      wcscpy(reinterpret_cast<wchar_t*>(a1), L"Wrong convention");
      return 1;
  }
  return 0;
}

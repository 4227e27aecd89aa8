// Texts by kind: "module" answers only kind 3 (a module name); "deps" answers
// kinds 1 and 4 (dependencies and a condition list) and not kind 3, which
// must leave the module name unset.
#include <cwchar>

#include "tests/plugins/test_plugin.h"

W5_EXPORT uint32_t __stdcall W5DLLFunc(uint32_t request, uintptr_t a1, uintptr_t a2) {
  const bool module = OwnNameIs(L"module");
  wchar_t* text = reinterpret_cast<wchar_t*>(a1);
  switch (request) {
    case kRequestApiVersion:
      return 0x90;
    case kRequestDescription:
      wcscpy(text, module ? L"A module" : L"Has dependencies");
      return 1;
    case kRequestTextByKind:
      if (module && a2 == kTextKindModuleName) {
        wcscpy(text, L"Test Module");
        return 1;
      }
      if (!module && a2 == kTextKindDependencies) {
        wcscpy(text, L"<file name=\"helper.dll\" version=\"1.0\"/>");
        return 1;
      }
      if (!module && a2 == kTextKindRequires) {
        wcscpy(text, L"<requires product=\"Modeller\"/>");
        return 1;
      }
      return 0;
  }
  return 0;
}

// Imports a function from a library that does not exist, so loading fails.
#include "tests/plugins/test_plugin.h"

extern "C" __declspec(dllimport) int TessaryMissingFunction(int);

W5_EXPORT uint32_t __stdcall W5DLLFunc(uint32_t request, uintptr_t, uintptr_t) {
  return uint32_t(TessaryMissingFunction(int(request)));
}

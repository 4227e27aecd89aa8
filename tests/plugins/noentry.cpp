// A library without W5DLLFunc.
#include "tests/plugins/test_plugin.h"

W5_EXPORT uint32_t __stdcall SomethingElse(uint32_t request) { return request; }

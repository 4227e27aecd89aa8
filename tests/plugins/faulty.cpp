// Describes itself normally except in one request, named by its file name:
//   fault_XX  access violation in request 0xXX (0x10, 0x01, 0x20 ... 0x24, 0x02)
//   raise_XX  RaiseException(0xE0000042) in request 0xXX
//   full_XX   fills the whole buffer of request 0xXX without a terminator
//   slow_XX   sleeps 1.5 s in request 0xXX
//   hang_XX   never returns from request 0xXX
//   held_XX   waits in request 0xXX until a file "go" appears in its own
//             folder (at most two minutes), so a test decides when it returns
//   ext_fault answers 0 to 0x10 and faults in 0x1010
#include <cwchar>

#include "tests/plugins/test_plugin.h"

namespace {
const uint32_t kRaisedCode = 0xE0000042;

// An access violation. The address goes through a volatile, so the compiler
// does not take the write for an out-of-bounds one and warn.
void Fault() {
  volatile uintptr_t address = 0x10;
  *reinterpret_cast<volatile int*>(address) = 1;
}

void WaitForGoFile() {
  wchar_t path[MAX_PATH + 4] = L"";
  DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  wchar_t* slash = wcsrchr(path, L'\\');
  if (!slash) return;
  wcscpy(slash + 1, L"go");
  for (int i = 0; i < 2400 && GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
}

void Misbehave(uint32_t base, uintptr_t a1) {
  if (NumberAfter(L"fault_", 0) == base) Fault();
  if (NumberAfter(L"raise_", 0) == base) RaiseException(kRaisedCode, 0, 0, nullptr);
  if (NumberAfter(L"slow_", 0) == base) Sleep(1500);
  if (NumberAfter(L"hang_", 0) == base) Sleep(INFINITE);
  if (NumberAfter(L"held_", 0) == base) WaitForGoFile();
  if (NumberAfter(L"full_", 0) == base) {
    size_t n = base == kRequestVersionText || base == kRequestDescription ? kSmallBufferChars : kLargeBufferChars;
    wchar_t* buffer = reinterpret_cast<wchar_t*>(a1);
    for (size_t i = 0; i < n; ++i) buffer[i] = L'x';
  }
}
}  // namespace

W5_EXPORT uint32_t __stdcall W5DLLFunc(uint32_t request, uintptr_t a1, uintptr_t a2) {
  const bool ext = OwnNameIs(L"ext_fault");
  if (request == kRequestApiVersion) {
    if (ext) return 0;
    Misbehave(request, a1);
    return 0x95;
  }
  if (request == kRequestApiVersionAgain) {
    Fault();
    return 0x95;
  }
  Misbehave(request, a1);
  switch (request) {
    case kRequestVersionText:
      if (NumberAfter(L"full_", 0) != request) wcscpy(reinterpret_cast<wchar_t*>(a1), L"2.0");
      return 1;
    case kRequestDescription:
      if (NumberAfter(L"full_", 0) != request) wcscpy(reinterpret_cast<wchar_t*>(a1), L"Faulty test");
      return 1;
    case kRequestTextByKind:
      if (a2 != kTextKindModuleName) return 0;
      wcscpy(reinterpret_cast<wchar_t*>(a1), L"Faulty Module");
      return 1;
  }
  return 1;
}

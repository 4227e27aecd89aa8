/*
 * Shared helpers linked into each test plug-in. DllMain stores the module handle at process
 * attach, and OwnName needs that handle to find the lowercase base name of this copy's file.
 * OwnNameIs, OwnNameStartsWith and NumberAfter all read that name, which is how one source file
 * acts differently under different file names. InterfaceFor maps an API version to the host
 * interface whose slots a plug-in should call. On 32-bit x86, CallSlot pushes the arguments and
 * reports how far the stack pointer moved.
 */
#include "tests/plugins/test_plugin.h"

#include <cwchar>
#include <cwctype>

HINSTANCE g_module = nullptr;

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) g_module = module;
  return TRUE;
}

const wchar_t* OwnName() {
  // The buffer is static, so every call overwrites the text that earlier callers were handed.
  static wchar_t name[MAX_PATH];
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(g_module, path, MAX_PATH);
  // Terminates the path even if GetModuleFileNameW truncated it.
  path[MAX_PATH - 1] = 0;
  const wchar_t* start = path;
  // Either slash counts as a separator, and start ends up just past the last one.
  for (const wchar_t* p = path; *p; ++p)
    if (*p == L'\\' || *p == L'/') start = p + 1;
  wcscpy(name, start);
  // Only the last dot is cut, so "a.b.dll" becomes "a.b".
  if (wchar_t* dot = wcsrchr(name, L'.')) *dot = 0;
  for (wchar_t* p = name; *p; ++p) *p = wchar_t(towlower(*p));
  return name;
}

bool OwnNameIs(const wchar_t* name) { return wcscmp(OwnName(), name) == 0; }

bool OwnNameStartsWith(const wchar_t* prefix) { return wcsncmp(OwnName(), prefix, wcslen(prefix)) == 0; }

uint32_t NumberAfter(const wchar_t* prefix, uint32_t fallback) {
  const wchar_t* name = OwnName();
  const wchar_t* at = wcsstr(name, prefix);
  if (!at) return fallback;
  // Parsing is base 16 and stops at the first non-hex character: "api_8e" gives 0x8E. If no hex
  // digit follows the prefix, the result is 0, not fallback.
  return uint32_t(wcstoul(at + wcslen(prefix), nullptr, 16));
}

HostInterface InterfaceFor(uint32_t v) {
  // For example, 0x8B and below give kApi8B, 0x8C–0x8D give kApi8D, 0x8E–0x92 give kApi90,
  // 0x93–0x94 give kApi94, and anything above gives kApi95, so 0x91 gets kApi90.
  return v <= 0x8B ? kApi8B : v <= 0x8D ? kApi8D : v <= 0x92 ? kApi90 : v <= 0x94 ? kApi94 : kApi95;
}

#if defined(__i386__)
// cdecl (object, slot, count, args, stackError)
__asm__(
    ".text\n"
    ".globl _CallSlot\n"
    "_CallSlot:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 16(%ebp), %ecx\n"   // count
    "  movl 20(%ebp), %esi\n"   // args
    "  movl %esp, %edi\n"       // the stack pointer a correct method leaves
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%esi,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl 8(%ebp), %eax\n"
    "  pushl %eax\n"            // object pointer first
    "  movl (%eax), %eax\n"
    "  movl 12(%ebp), %edx\n"
    "  call *(%eax,%edx,4)\n"
    "  movl %esp, %ecx\n"
    "  subl %edi, %ecx\n"
    "  movl 24(%ebp), %edx\n"
    "  movl %ecx, (%edx)\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");
#endif


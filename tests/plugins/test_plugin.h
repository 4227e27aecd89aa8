// Support for our own test plug-ins: the entry-point declaration, the name a
// copy was given (several plug-ins take their behaviour from it), and calls
// into host interface slots that check the stack pointer as a plug-in of the
// platform would depend on it.
#pragma once
#include <windows.h>

#include <cstdint>

#include "plugins/api/slots.h"
#include "plugins/api/w5_types.h"
#include "plugins/contract.h"

#define W5_EXPORT extern "C" __declspec(dllexport)

// This library's module handle (set by the shared DllMain).
extern HINSTANCE g_module;
// The file name of this copy, lower case, without folder and extension.
// (No std::wstring in the plug-ins: the C++ library would bring the thread
// library's TLS slots, which are not given back at unload, and a long run of
// loads would use up the process's slots.)
const wchar_t* OwnName();
bool OwnNameIs(const wchar_t* name);
bool OwnNameStartsWith(const wchar_t* prefix);
// The hexadecimal number after `prefix` in OwnName() ("api_8e" -> 0x8E), or `fallback`.
uint32_t NumberAfter(const wchar_t* prefix, uint32_t fallback);

// Calls slot `slot` of `object` with `count` 32-bit arguments (args[0] first).
// *stackError receives the stack pointer after the call minus where it should
// be: 0 for a correct method, negative when it removed too few arguments.
extern "C" uint32_t CallSlot(void* object, int slot, int count, const uint32_t* args, int32_t* stackError);

// A typed stdcall call of a slot: object pointer first.
template <typename R, typename... A>
R Method(void* object, int slot, A... args) {
  using Fn = R(__attribute__((stdcall)) *)(void*, A...);
  const void* const* table = *static_cast<const void* const* const*>(object);
  return reinterpret_cast<Fn>(const_cast<void*>(table[slot]))(object, args...);
}

// The host interface a plug-in gets for an API version.
HostInterface InterfaceFor(uint32_t apiVersion);

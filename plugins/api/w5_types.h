// Data types of the host API as the plug-ins see them. Layouts are fixed by
// the plug-in platform (32-bit, little-endian); nothing here may change size.
#pragma once
#include <cstddef>
#include <cstdint>

struct w5_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(w5_GUID) == 16, "w5_GUID is 16 bytes");

// The part of the platform's file-type record that RegisterTYPE reads; the
// bytes in between belong to the plug-in and are not looked at.
struct w5_FILETYPE {
  uint32_t reserved0;
  uint32_t Flags;             // low byte kind, 0x800 import, 0x400 export
  const wchar_t* Extensions;  // comma-separated
  const wchar_t* TypeName;
  w5_GUID IconGuid;
  uint8_t reserved32[12];
  w5_GUID TypeGuid;
};
static_assert(offsetof(w5_FILETYPE, Flags) == 4 || sizeof(void*) != 4, "flags at 4");
static_assert(offsetof(w5_FILETYPE, Extensions) == 8 || sizeof(void*) != 4, "extensions at 8");
static_assert(offsetof(w5_FILETYPE, TypeName) == 12 || sizeof(void*) != 4, "type name at 12");
static_assert(offsetof(w5_FILETYPE, IconGuid) == 16 || sizeof(void*) != 4, "icon GUID at 16");
static_assert(offsetof(w5_FILETYPE, TypeGuid) == 44 || sizeof(void*) != 4, "type GUID at 44");

// Stdcall with the object pointer first, as every host interface method.
#define W5_METHOD __attribute__((stdcall))

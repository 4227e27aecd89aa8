// Registers icons, file types and extensions at attach. "register" answers
// API version 0x95, "register_8b" 0x8B (the older interface's slots). The
// type "Second" names an icon that is registered only after it.
#include <cstdio>

#include "tests/plugins/test_plugin.h"

namespace {
const w5_GUID kIconA = {0xA1A1A1A1, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
const w5_GUID kIconB = {0xB2B2B2B2, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
const w5_GUID kIconMissing = {0xC3C3C3C3, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
const w5_GUID kTypeFirst = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
const w5_GUID kTypeSecond = {0x22222222, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
const w5_GUID kTypeThird = {0x33333333, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};

// The struct is value-initialized, so fields not set here are zero. The strings are literals and
// outlive the struct.
w5_FILETYPE MakeType(const wchar_t* name, const wchar_t* extensions, uint32_t flags, const w5_GUID& icon,
                     const w5_GUID& type) {
  w5_FILETYPE t{};
  t.Flags = flags;
  t.Extensions = extensions;
  t.TypeName = name;
  t.IconGuid = icon;
  t.TypeGuid = type;
  return t;
}

// Holds the three RegisterICON results in call order. They stay zero until attach runs, and the
// description request prints them.
int g_icons[3];
}  // namespace

W5_EXPORT uint32_t __stdcall W5DLLFunc(uint32_t request, uintptr_t a1, uintptr_t a2) {
  // The copy's file name sets both the version answer and the slot table, so the two always agree:
  // "register_8b" gives 0x8B and the kApi8B slots.
  const uint32_t version = OwnNameIs(L"register_8b") ? 0x8B : 0x95;
  const OperationSlots& slots = kOperationSlots[InterfaceFor(version)];
  switch (request) {
    case kRequestApiVersion:
      return version;
    case kRequestAttach: {
      void* api = reinterpret_cast<void*>(a1);
      // The type and icon calls are interleaved. "First" and "Third" each name an icon registered
      // just before them, unlike "Second".
      w5_FILETYPE second = MakeType(L"Second", L"sec", 0x802, kIconB, kTypeSecond);
      Method<int32_t>(api, slots.RegisterTYPE, &second);
      g_icons[0] = Method<int32_t>(api, slots.RegisterICON, g_module, L"ICON_A", &kIconA);
      w5_FILETYPE first = MakeType(L"First", L"obj,3ds", 0xC01, kIconA, kTypeFirst);
      Method<int32_t>(api, slots.RegisterTYPE, &first);
      g_icons[1] = Method<int32_t>(api, slots.RegisterICON, g_module, L"ICON_B", &kIconB);
      w5_FILETYPE third = MakeType(L"Third", L"3DS", 0x403, kIconB, kTypeThird);
      Method<int32_t>(api, slots.RegisterTYPE, &third);
      // The host's answer for a resource name the module lacks is stored in g_icons[2], so a test
      // can see it in the description.
      g_icons[2] = Method<int32_t>(api, slots.RegisterICON, g_module, L"NO_SUCH_ICON", &kIconMissing);
      // "3ds" is also listed by "First" and, in upper case, by "Third". The "obj" call passes a
      // null description.
      Method<int32_t>(api, slots.RegisterExtension, g_module, "3ds", uint32_t(5), L"3D Studio");
      Method<int32_t>(api, slots.RegisterExtension, g_module, "obj", uint32_t(6), static_cast<const wchar_t*>(nullptr));
      return 1;
    }
    case kRequestDescription:
      _snwprintf(reinterpret_cast<wchar_t*>(a1), kSmallBufferChars, L"icons %d,%d,%d", g_icons[0], g_icons[1],
                 g_icons[2]);
      return 1;
  }
  // Every other request code gets 0.
  return 0;
}

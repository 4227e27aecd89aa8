// A plug-in of the fixture releases of the prepareftp tests. Its behaviour
// comes from its file name:
//   viewer    version "3.2", condition list, dependencies: a sibling, a file of
//             the product's top folder and one that the release lacks
//   tools     a module, version "1.0 Release"
//   crashy    raises an exception when asked for its version text
//   quoted    reports a version holding a double quote
#include <windows.h>

#include <cwchar>
#include <string>

#include "plugins/contract.h"

namespace {
HINSTANCE g_module;

std::wstring OwnName() {
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(g_module, path, MAX_PATH);
  std::wstring name = path;
  name.erase(0, name.find_last_of(L"\\/") + 1);
  name.erase(name.rfind(L'.'));
  for (auto& c : name) c = wchar_t(towlower(c));
  return name;
}

uint32_t Put(uintptr_t buffer, const wchar_t* text) {
  wcscpy(reinterpret_cast<wchar_t*>(buffer), text);
  return 1;
}
}  // namespace

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) g_module = module;
  return TRUE;
}

extern "C" __declspec(dllexport) uint32_t __stdcall W5DLLFunc(uint32_t request, uintptr_t a1, uintptr_t a2) {
  const std::wstring name = OwnName();
  switch (request) {
    case kRequestApiVersion:
      return 0x95;
    case kRequestVersionText:
      if (name == L"crashy") RaiseException(0xE0000042, 0, 0, nullptr);
      if (name == L"viewer") return Put(a1, L"3.2");
      if (name == L"tools") return Put(a1, L"1.0 Release");
      if (name == L"quoted") return Put(a1, L"2.0 \"beta\"");
      return 0;
    case kRequestTextByKind:
      if (name == L"viewer" && a2 == kTextKindDependencies)
        return Put(a1, L"<file name=\"VIEWER.DAT\" type=\"data\"/><file name=\"..\\shared.dll\"/>"
                       L"<file name=\"gone.dll\"/>");
      if (name == L"viewer" && a2 == kTextKindRequires) return Put(a1, L"module=Base|viewer.dat");
      if (name == L"tools" && a2 == kTextKindModuleName) return Put(a1, L"Tools");
      return 0;
  }
  return 0;
}

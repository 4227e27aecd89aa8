// A COM server as far as regsvr32 sees one: registering writes the build's
// version under HKCU\Software\TessaryTest\Com, keyed by the file's own path;
// unregistering removes it. Built twice, as the old and the new release.
#include <windows.h>

namespace {
HINSTANCE g_module;

bool OwnPath(wchar_t* path) { return GetModuleFileNameW(g_module, path, MAX_PATH) > 0; }
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) g_module = module;
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllRegisterServer() {
  wchar_t path[MAX_PATH];
  if (!OwnPath(path)) return E_FAIL;
  const wchar_t version[] = TESSARY_COM_VERSION;
  return RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\TessaryTest\\Com", path, REG_SZ, version, sizeof version) ==
                 ERROR_SUCCESS
             ? S_OK
             : E_FAIL;
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllUnregisterServer() {
  wchar_t path[MAX_PATH];
  if (!OwnPath(path)) return E_FAIL;
  RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\TessaryTest\\Com", path);
  return S_OK;
}

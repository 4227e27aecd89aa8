// A COM server as far as regsvr32 sees one: registering writes the build's
// version under HKCU\Software\TessaryTest\Com, keyed by the file's own path;
// unregistering removes it. Built twice, as the old and the new release.
// While a file "<own path>.hold" exists, registering waits (up to a minute)
// after it has written "<own path>.holding": a test's way to stop an
// installation exactly between the copy of a server and its registration.
#include <windows.h>

#include <string>

namespace {
HINSTANCE g_module;

bool OwnPath(wchar_t* path) { return GetModuleFileNameW(g_module, path, MAX_PATH) > 0; }
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) g_module = module;
  return TRUE;
}

void HoldWhileAsked(const wchar_t* path) {
  std::wstring hold = std::wstring(path) + L".hold";
  if (GetFileAttributesW(hold.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  HANDLE holding = CreateFileW((hold + L"ing").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (holding != INVALID_HANDLE_VALUE) CloseHandle(holding);
  for (int i = 0; i < 600 && GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllRegisterServer() {
  wchar_t path[MAX_PATH];
  if (!OwnPath(path)) return E_FAIL;
  HoldWhileAsked(path);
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

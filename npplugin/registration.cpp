// Self-registration: the registry script resource run through the system's
// registrar, which understands the script language and its place-holders.
#include <objbase.h>
#include <windows.h>

#include <string>

#include "npplugin/plugin_window.h"
#include "viewer/viscard/lumiscope.h"

// The registrar's interface, in its published slot order. Outside the
// unnamed namespace: there the compiler, seeing no class derived from it,
// would take the calls for calls of its pure functions.
// {44EC053B-400F-11D0-9DCD-00A0C90391D3}
const IID kIID_IRegistrar = {0x44EC053B, 0x400F, 0x11D0, {0x9D, 0xCD, 0x00, 0xA0, 0xC9, 0x03, 0x91, 0xD3}};
// {44EC053A-400F-11D0-9DCD-00A0C90391D3}
const CLSID kCLSID_Registrar = {0x44EC053A, 0x400F, 0x11D0, {0x9D, 0xCD, 0x00, 0xA0, 0xC9, 0x03, 0x91, 0xD3}};

struct IRegistrar : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddReplacement(LPCOLESTR key, LPCOLESTR item) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearReplacements() = 0;
  virtual HRESULT STDMETHODCALLTYPE ResourceRegisterSz(LPCOLESTR file, LPCOLESTR id, LPCOLESTR type) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResourceUnregisterSz(LPCOLESTR file, LPCOLESTR id, LPCOLESTR type) = 0;
  virtual HRESULT STDMETHODCALLTYPE FileRegister(LPCOLESTR file) = 0;
  virtual HRESULT STDMETHODCALLTYPE FileUnregister(LPCOLESTR file) = 0;
  virtual HRESULT STDMETHODCALLTYPE StringRegister(LPCOLESTR data) = 0;
  virtual HRESULT STDMETHODCALLTYPE StringUnregister(LPCOLESTR data) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResourceRegister(LPCOLESTR file, UINT id, LPCOLESTR type) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResourceUnregister(LPCOLESTR file, UINT id, LPCOLESTR type) = 0;
};

namespace {

const UINT kRegistryScriptId = 102;

class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

class RegistrarRef {
 public:
  ~RegistrarRef() {
    if (p) p->Release();
  }
  IRegistrar* p = nullptr;
};

// Prepared once per process, the first time registration runs.
const std::wstring& ModuleDir() {
  static const std::wstring dir = Lumiscope::Dirs::GetModuleDir();
  return dir;
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT WINAPI DllRegisterServer() {
  const std::wstring& dir = ModuleDir();
  wchar_t path[MAX_PATH];
  SetLastError(ERROR_SUCCESS);
  DWORD length = GetModuleFileNameW(PluginModule(), path, MAX_PATH);
  if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
  if (length >= MAX_PATH || GetLastError() == ERROR_INSUFFICIENT_BUFFER)
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  std::wstring module = path;
  if (GetModuleHandleW(nullptr) == PluginModule()) module = L"\"" + module + L"\"";

  ComScope com;
  RegistrarRef registrar;
  HRESULT hr = CoCreateInstance(kCLSID_Registrar, nullptr, CLSCTX_INPROC_SERVER, kIID_IRegistrar,
                                reinterpret_cast<void**>(&registrar.p));
  if (FAILED(hr)) return hr;
  registrar.p->AddReplacement(L"MODULE_DIR", dir.c_str());
  registrar.p->AddReplacement(L"MODULE", module.c_str());
  registrar.p->AddReplacement(L"MODULE_RAW", path);
  return registrar.p->ResourceRegister(path, kRegistryScriptId, L"REGISTRY");
}

// The entries stay: a browser that still has the library loaded keeps
// finding it, and an installer removes the files and keys itself.
__declspec(dllexport) HRESULT WINAPI DllUnregisterServer() { return S_OK; }

__declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() { return S_OK; }

__declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID, REFIID, void** object) {
  if (object) *object = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // extern "C"

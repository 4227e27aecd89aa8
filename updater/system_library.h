// Compiled in front of the shared sources that call into bcrypt.dll when the
// updater builds them: their calls go to the system's own copy, loaded by
// its full path, so that the updater imports no library that a file placed
// beside it could stand in for (the system takes only its KnownDLLs from
// its own folder whatever lies beside a program).
#pragma once
#include <windows.h>
#include <bcrypt.h>

// The procedure of a library of the system folder, loaded by full path once
// and kept; null when either is missing.
FARPROC SystemProcedure(const wchar_t* library, const char* name);

template <typename F>
struct SystemCall;
template <typename... A>
struct SystemCall<NTSTATUS(WINAPI*)(A...)> {
  static NTSTATUS Call(const char* name, A... args) {
    auto f = reinterpret_cast<NTSTATUS(WINAPI*)(A...)>(reinterpret_cast<void*>(SystemProcedure(L"bcrypt.dll", name)));
    return f ? f(args...) : (NTSTATUS)0xC0000225L;  // STATUS_NOT_FOUND
  }
};

#define TESSARY_BCRYPT(name, ...) SystemCall<decltype(&::name)>::Call(#name, __VA_ARGS__)
#define BCryptOpenAlgorithmProvider(...) TESSARY_BCRYPT(BCryptOpenAlgorithmProvider, __VA_ARGS__)
#define BCryptCloseAlgorithmProvider(...) TESSARY_BCRYPT(BCryptCloseAlgorithmProvider, __VA_ARGS__)
#define BCryptCreateHash(...) TESSARY_BCRYPT(BCryptCreateHash, __VA_ARGS__)
#define BCryptHashData(...) TESSARY_BCRYPT(BCryptHashData, __VA_ARGS__)
#define BCryptFinishHash(...) TESSARY_BCRYPT(BCryptFinishHash, __VA_ARGS__)
#define BCryptDestroyHash(...) TESSARY_BCRYPT(BCryptDestroyHash, __VA_ARGS__)
#define BCryptImportKeyPair(...) TESSARY_BCRYPT(BCryptImportKeyPair, __VA_ARGS__)
#define BCryptDestroyKey(...) TESSARY_BCRYPT(BCryptDestroyKey, __VA_ARGS__)
#define BCryptSignHash(...) TESSARY_BCRYPT(BCryptSignHash, __VA_ARGS__)
#define BCryptVerifySignature(...) TESSARY_BCRYPT(BCryptVerifySignature, __VA_ARGS__)

#include "viewer/scene_io/detached_thread.h"

#include <windows.h>

#include <memory>

#include "common/handles.h"

namespace {
struct Start {
  std::function<void()> work;
  HMODULE module = nullptr;  // a reference of our own on the module with this code
};

DWORD WINAPI DetachedMain(void* parameter) {
  HMODULE module = nullptr;
  {
    std::unique_ptr<Start> start(static_cast<Start*>(parameter));
    module = start->module;
    try {
      start->work();
    } catch (...) {
      // Nothing to tell: the work reports through what it shares.
    }
  }  // the work and all it held go while the module is still there
  if (module) FreeLibraryAndExitThread(module, 0);
  return 0;
}
}  // namespace

bool StartDetachedThread(std::function<void()> work) {
  std::unique_ptr<Start> start;
  try {
    start = std::make_unique<Start>();
    start->work = std::move(work);
  } catch (...) {
    return false;
  }
  // The browser may unload the plug-in while the thread runs; the reference
  // keeps the code there until the thread ends.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&DetachedMain),
                          &start->module))
    start->module = nullptr;
  KernelHandle thread(CreateThread(nullptr, 0, DetachedMain, start.get(), 0, nullptr));
  if (!thread) {
    if (start->module) FreeLibrary(start->module);
    return false;
  }
  start.release();
  return true;
}

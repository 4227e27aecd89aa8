// Undoes the installation of a journal, as the Rollback button of the update
// settings does, with the installed products discovered as tessary does at
// its start: rollback_tool <journal> [/answer]. With /answer the tool
// answers its own message boxes (OK, and Cancel to a retry question) and
// prints their captions and texts, for scripts that run without a person.
// Exit code 0 when the rollback succeeded, 1 when it failed, 2 on bad use.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "app/globals.h"
#include "plugins/products.h"
#include "update/rollback.h"

namespace {
volatile bool g_done = false;

BOOL CALLBACK CollectText(HWND child, LPARAM context) {
  wchar_t cls[32], text[2048];
  GetClassNameW(child, cls, 32);
  if (_wcsicmp(cls, L"Static") == 0 && GetWindowTextW(child, text, 2048) > 0) {
    auto* all = reinterpret_cast<std::wstring*>(context);
    if (!all->empty()) *all += L"\n";
    *all += text;
  }
  return TRUE;
}

struct Found {
  DWORD thread;
  HWND box;
};
BOOL CALLBACK FindBox(HWND window, LPARAM context) {
  auto* found = reinterpret_cast<Found*>(context);
  wchar_t cls[16];
  GetClassNameW(window, cls, 16);
  if (wcscmp(cls, L"#32770") == 0 && GetWindowThreadProcessId(window, nullptr) == found->thread &&
      IsWindowVisible(window)) {
    found->box = window;
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI Answer(void* mainThread) {
  DWORD thread = (DWORD)(uintptr_t)mainThread;
  while (!g_done) {
    Found found{thread, nullptr};
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&found));
    if (found.box) {
      wchar_t caption[256] = {};
      GetWindowTextW(found.box, caption, 256);
      std::wstring text;
      EnumChildWindows(found.box, CollectText, reinterpret_cast<LPARAM>(&text));
      printf("[%ls] %ls\n", caption, text.c_str());
      fflush(stdout);
      bool retryQuestion = wcscmp(caption, L"Rollback error") == 0;
      PostMessageW(found.box, WM_COMMAND, retryQuestion ? IDCANCEL : IDOK, 0);
      Sleep(300);
    }
    Sleep(50);
  }
  return 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: rollback_tool <journal> [/answer]\n");
    return 2;
  }
  Instance = GetModuleHandleW(nullptr);
  HANDLE answerer = nullptr;
  if (argc > 2 && wcscmp(argv[2], L"/answer") == 0)
    answerer = CreateThread(nullptr, 0, Answer, (void*)(uintptr_t)GetCurrentThreadId(), 0, nullptr);
  DiscoverProducts(nullptr);
  bool ok = Rollback(argv[1]);
  DestroyProductList();
  g_done = true;
  if (answerer) {
    WaitForSingleObject(answerer, 5000);
    CloseHandle(answerer);
  }
  return ok ? 0 : 1;
}

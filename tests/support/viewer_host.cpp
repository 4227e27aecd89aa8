#include "tests/support/viewer_host.h"

namespace {
const wchar_t kHostClass[] = L"ViewerHost";
LRESULT CALLBACK HostProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
}  // namespace

HWND CreateViewerHost(const wchar_t* title, int clientWidth, int clientHeight) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = HostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kHostClass;
  RegisterClassW(&wc);  // fails harmlessly when already registered
  RECT r{0, 0, clientWidth, clientHeight};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  return CreateWindowW(kHostClass, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, r.right - r.left, r.bottom - r.top,
                       nullptr, nullptr, wc.hInstance, nullptr);
}

bool PumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

OpenWatcher::OpenWatcher(toolkit::Object* control) {
  AddSlot("onOpened(bool)", &OpenWatcher::onOpened);
  toolkit::Object::Connect(control, "fileOpened(bool)", this, "onOpened(bool)");
}

void OpenWatcher::onOpened(bool ok) {
  done = true;
  success = ok;
}

#include "tests/support/viewer_host.h"

#include <cstdlib>
#include <vector>

#include "viewer/scene_io/fetch.h"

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

std::wstring FaultServerBase() {
  std::wstring exe(MAX_PATH, L'\0');
  exe.resize(GetModuleFileNameW(nullptr, &exe[0], MAX_PATH));
  std::wstring ports = exe.substr(0, exe.find_last_of(L'\\')) + L"\\..\\fault_server\\ports";
  std::vector<uint8_t> bytes;
  std::wstring error;
  if (!FetchLocation(ports, bytes, error, nullptr, 1000)) return L"";
  std::string text(bytes.begin(), bytes.end());
  size_t at = text.find("http=");
  if (at == std::string::npos) return L"";
  return L"http://127.0.0.1:" + std::to_wstring(atoi(text.c_str() + at + 5)) + L"/";
}

long long FaultServerNumber(const std::wstring& base, const std::wstring& path) {
  std::vector<uint8_t> bytes;
  std::wstring error;
  if (!FetchLocation(base + path, bytes, error, nullptr, 100) || bytes.empty()) return -1;
  return atoll(std::string(bytes.begin(), bytes.end()).c_str());
}

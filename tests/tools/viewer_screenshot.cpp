// Opens a model in the viewer in a window of the given size, turns the
// camera by the given angles and writes what it shows as a 24-bit BMP:
//   viewer_screenshot <model> <out.bmp> [width height [yaw pitch]]
// For scripts/viewer-screenshots, which makes the pictures of docs/.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/viewer_host.h"
#include "viewer/viscard/lumiscope.h"

namespace {

bool WriteBmp(const std::wstring& path, const std::vector<uint8_t>& rgb, int w, int h) {
  int stride = (w * 3 + 3) / 4 * 4;
  BITMAPFILEHEADER fh = {};
  BITMAPINFOHEADER ih = {};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + stride * h;
  ih.biSize = sizeof ih;
  ih.biWidth = w;
  ih.biHeight = -h;  // rows from the top
  ih.biPlanes = 1;
  ih.biBitCount = 24;
  std::string data(reinterpret_cast<const char*>(&fh), sizeof fh);
  data.append(reinterpret_cast<const char*>(&ih), sizeof ih);
  for (int y = 0; y < h; ++y) {
    std::string row(stride, '\0');
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = char(rgb[(size_t(y) * w + x) * 3 + 2 - c]);
    data += row;
  }
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(f, data.data(), DWORD(data.size()), &written, nullptr) && written == data.size();
  return CloseHandle(f) && ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fwprintf(stderr, L"usage: viewer_screenshot <model> <out.bmp> [width height [yaw pitch]]\n");
    return 2;
  }
  int width = argc > 4 ? _wtoi(argv[3]) : 640, height = argc > 4 ? _wtoi(argv[4]) : 480;
  double yaw = argc > 6 ? _wtof(argv[5]) : 0, pitch = argc > 6 ? _wtof(argv[6]) : 0;
  HWND host = CreateViewerHost(L"viewer", width, height);
  Lumiscope::Control control;
  if (!control.Open(host)) return 1;
  OpenWatcher opened(&control);
  control.OpenLocation(argv[1], L"", L"", L"", 0, 0);
  PumpMessagesUntil([&] { return opened.done; }, 60000);
  if (!opened.success) {
    fwprintf(stderr, L"%ls did not open\n", argv[1]);
    return 1;
  }
  Lumiscope::T3DView* view = control.GetMainWindow()->GetSceneWindow();
  view->camera().Orbit(yaw * 3.14159265358979 / 180, pitch * 3.14159265358979 / 180);
  std::vector<uint8_t> rgb;
  int w, h;
  if (!view->ReadPixels(&rgb, &w, &h) || !WriteBmp(argv[2], rgb, w, h)) return 1;
  control.Close();
  DestroyWindow(host);
  return 0;
}

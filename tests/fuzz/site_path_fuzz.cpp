// The site-path check over arbitrary text: never a read outside the text,
// and no path it lets through can climb out of its folder or name a drive.
// fuzz-sources: update/site_path.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/site_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::wstring path;
  for (size_t i = 0; i + 1 < size; i += 2) path += (wchar_t)(data[i] | (data[i + 1] << 8));
  if (UnsafeSitePath(path) != nullptr) return 0;
  // Accepted: no component is "." or "..", none is empty, no ":" anywhere.
  if (path.empty() || path.find(L':') != std::wstring::npos) abort();
  size_t start = 0;
  for (;;) {
    size_t end = path.find_first_of(L"/\\", start);
    std::wstring part = path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (part.empty() || part == L"." || part == L"..") abort();
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return 0;
}

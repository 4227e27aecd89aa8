#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "viewer/scene_io/loader_internal.h"

#define STBI_NO_STDIO
#include <stb/stb_image.h>

const wchar_t kPictureTypes[] = L"PNG, JPEG, BMP and GIF";

namespace {
// A progressive JPEG is decoded once per scan over the whole picture, and a
// scan may be a dozen bytes: a small file could ask for hours of work. The
// scans are counted before decoding starts. Encoders write about ten.
constexpr long kMaxJpegScans = 64;
constexpr uint64_t kMaxJpegScanPixels = uint64_t(1) << 30;  // scans x pixels

// The number of start-of-scan segments of a JPEG, counting no further than
// one past `most`. Reads only the markers' framing, in one pass.
long CountJpegScans(const uint8_t* data, size_t size, long most) {
  long scans = 0;
  size_t i = 2;  // after the start of image
  while (i + 3 < size && scans <= most) {
    if (data[i] != 0xFF) return scans;  // not a marker where one belongs: the decoder will say
    uint8_t marker = data[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD9) break;  // end of image
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    size_t length = (size_t(data[i + 2]) << 8) | data[i + 3];
    if (length < 2) return scans;
    i += 2 + length;
    if (marker != 0xDA) continue;
    ++scans;
    // The scan's coded data runs to the next marker that is not a stuffed
    // zero or a restart.
    while (i + 1 < size &&
           !(data[i] == 0xFF && data[i + 1] != 0 && data[i + 1] != 0xFF && !(data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7)))
      ++i;
  }
  return scans;
}
}  // namespace

bool DecodeImage(const uint8_t* data, size_t size, uint64_t maxPixels, Texture& out, std::wstring& error,
                 LoadBudget* budget, bool* overBudget) {
  if (overBudget) *overBudget = false;
  if (size == 0 || size > INT_MAX) {
    error = size ? L"The picture file is too large." : L"The picture file is empty.";
    return false;
  }
  int w = 0, h = 0, comp = 0;
  // The header's size decides whether decoding may start at all.
  if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp)) {
    error = L"The picture is not a PNG, JPEG, BMP or GIF file, or it is damaged.";
    return false;
  }
  if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > maxPixels) {
    error = L"The picture is too large (" + std::to_wstring(w) + L" x " + std::to_wstring(h) + L" pixels).";
    return false;
  }
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    long scans = CountJpegScans(data, size, kMaxJpegScans);
    if (scans > kMaxJpegScans || uint64_t(scans) * uint64_t(w) * uint64_t(h) > kMaxJpegScanPixels) {
      error = L"The picture is a JPEG of " + std::wstring(scans > kMaxJpegScans ? L"more than " : L"") +
              std::to_wstring(std::min(scans, kMaxJpegScans)) + L" scans at " + std::to_wstring(w) + L" x " +
              std::to_wstring(h) + L" pixels: decoding it would take too long.";
      return false;
    }
  }
  // While it decodes, the decoder holds its unpacked rows and its result, and
  // our copy of that comes next to them: three pictures' worth for a moment.
  const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
  if (budget && !budget->Take(bytes + kHeapBlock, 3)) {
    error = budget->TooMuch(L"its pictures are too large");
    if (overBudget) *overBudget = true;
    return false;
  }
  struct GiveBack {  // the decoder's block on every way out, and the copy unless it is kept
    LoadBudget* budget;
    uint64_t bytes;
    ~GiveBack() {
      if (budget) budget->Give(bytes);
    }
  } give{budget, 3 * (bytes + kHeapBlock)};
  int dw = 0, dh = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> owned(
      stbi_load_from_memory(data, static_cast<int>(size), &dw, &dh, &comp, 4), stbi_image_free);
  const stbi_uc* pixels = owned.get();
  if (!pixels) {
    error = L"The picture could not be decoded: it is damaged or of an unsupported kind.";
    return false;
  }
  if (dw != w || dh != h) {  // never trust a second reading of the header
    error = L"The picture could not be decoded.";
    return false;
  }
  out.width = w;
  out.height = h;
  out.rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
  give.bytes = 2 * (bytes + kHeapBlock);  // the copy is kept, and stays counted
  return true;
}

#include <climits>
#include <cstring>
#include <memory>

#include "viewer/scene_io/loader_internal.h"

#define STBI_NO_STDIO
#include <stb/stb_image.h>

const wchar_t kPictureTypes[] = L"PNG, JPEG, BMP and GIF";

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

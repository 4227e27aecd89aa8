#include "viewer/scene_io/picture.h"

#include <cstdio>
#include <memory>

#include "viewer/scene_io/loader_internal.h"
#include "viewer/scene_io/picture_glb.h"

namespace {
// A picture larger than this would not fit a texture anyway.
constexpr uint64_t kMaxPicturePixels = 64ull << 20;
}  // namespace

bool LoadPicture(const std::vector<uint8_t>& bytes, Texture& out, std::wstring& error, MemoryReservation* memory) {
  LoadBudget budget(kProcessMemoryBytes, memory);
  const uint64_t file = bytes.size() + kHeapBlock;
  bool ok = false;
  try {
    bool overBudget = false;
    // The caller holds the file while it decodes.
    if (!budget.Take(file)) {
      error = ProcessMemoryRefusal(L"the picture", file, L"the file is too large");
    } else {
      ok = DecodeImage(bytes.data(), bytes.size(), kMaxPicturePixels, out, error, &budget, &overBudget);
      if (!ok && overBudget)
        error = budget.processRefused()
                    ? ProcessMemoryRefusal(L"the picture", budget.processRefused(),
                                           L"it needs that much while it is decoded")
                    : L"The picture is too large to open: decoding it needs more than " +
                          std::to_wstring(kProcessMemoryBytes >> 20) +
                          L" MB of memory, the most the viewers of this browser may use together.";
    }
  } catch (...) {
    error = L"There is not enough memory to open the picture.";
    ok = false;
  }
  // What stays taken is the picture's pixels (DecodeImage keeps those counted).
  budget.Give(file);
  if (!ok) {
    out = Texture();
    if (memory) memory->Reset();
  }
  return ok;
}

uint64_t PictureSceneBytes(const Texture& picture) {
  // The encoder's filtered rows and its compressed output (no smaller than
  // the pixels for a picture that does not compress), the PNG grown a piece
  // at a time (twice its size while it moves), and the container's two
  // copies of it.
  return 6 * (uint64_t(picture.rgba.size()) + kHeapBlock) + (1u << 20);
}

bool WritePictureScene(const Texture& picture, const std::wstring& glbPath, std::wstring& error) {
  std::vector<uint8_t> glb;
  try {
    if (!BuildPictureGlb(picture, glb, error)) return false;
  } catch (...) {
    error = L"There is not enough memory to convert the picture.";
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(glbPath.c_str(), L"wb"), fclose);
  if (!file) {
    error = L"The file \"" + glbPath + L"\" could not be created.";
    return false;
  }
  bool written = fwrite(glb.data(), 1, glb.size(), file.get()) == glb.size();
  written = fclose(file.release()) == 0 && written;
  if (!written) {
    _wremove(glbPath.c_str());  // no half-written scene left behind
    error = L"The file \"" + glbPath + L"\" could not be written (is the disk full?).";
    return false;
  }
  return true;
}

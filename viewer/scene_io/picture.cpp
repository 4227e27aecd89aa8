#include "viewer/scene_io/picture.h"

#include <cstdio>
#include <memory>

#include "viewer/scene_io/loader_internal.h"
#include "viewer/scene_io/picture_glb.h"

namespace {
// A picture larger than this would not fit a texture anyway.
constexpr uint64_t kMaxPicturePixels = 64ull << 20;
}  // namespace

bool LoadPicture(const std::vector<uint8_t>& bytes, Texture& out, std::wstring& error) {
  try {
    return DecodeImage(bytes.data(), bytes.size(), kMaxPicturePixels, out, error);
  } catch (...) {
    error = L"There is not enough memory to open the picture.";
    return false;
  }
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

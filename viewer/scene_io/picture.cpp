#include "viewer/scene_io/picture.h"
#include "viewer/scene_io/loader_internal.h"
bool LoadPicture(const std::vector<uint8_t>& bytes, Texture& out, std::wstring& error) {
  return DecodeImage(bytes.data(), bytes.size(), 16ull << 20, out, error);
}
bool WritePictureScene(const Texture&, const std::wstring&, std::wstring& error) {
  error = L"not yet";
  return false;
}

// Writes the picture-to-scene .glb of a generated picture to the path given,
// for the validation test that checks it with the glTF validator (a native
// program the Windows test programs cannot start).
#include <cstdio>

#include "viewer/scene_io/picture.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  Texture picture;
  picture.width = 48;
  picture.height = 20;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      picture.rgba.insert(picture.rgba.end(), {uint8_t(x * 5), uint8_t(y * 12), uint8_t(200), uint8_t(255)});
  std::wstring error;
  if (!WritePictureScene(picture, argv[1], error)) {
    fwprintf(stderr, L"%s\n", error.c_str());
    return 1;
  }
  return 0;
}

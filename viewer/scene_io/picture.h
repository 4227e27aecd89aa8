#pragma once
// Pictures for the viewer: decoding an image file into a texture, and the
// picture-to-scene conversion that writes a .glb of one textured quad.
#include <string>
#include <vector>

#include "viewer/fundra/scene.h"

// png, jpeg, bmp, gif (first frame). The size is read from the header and
// capped before anything is decoded.
bool LoadPicture(const std::vector<uint8_t>& bytes, Texture& out, std::wstring& error);

// A quad in the XY plane, one unit high, as wide as the picture's aspect,
// centred on the origin, facing +Z, with the picture embedded as PNG.
bool WritePictureScene(const Texture& picture, const std::wstring& glbPath, std::wstring& error);

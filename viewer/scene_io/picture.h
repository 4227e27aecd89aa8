#pragma once
// Pictures for the viewer: decoding an image file into a texture, and the
// picture-to-scene conversion that writes a .glb of one textured quad.
#include <string>
#include <vector>

#include "viewer/fundra/scene.h"
#include "viewer/scene_io/process_memory.h"

// png, jpeg, bmp, gif (first frame). The size is read from the header and
// capped before anything is decoded. memory, when given, is where the
// decoding reserves what it holds (the file, the decoder's blocks, the
// pixels) from the process's budget before allocating it; a picture that
// would pass that budget is refused with the reason. Afterwards it holds what
// the picture keeps (its pixels), or nothing when it failed.
bool LoadPicture(const std::vector<uint8_t>& bytes, Texture& out, std::wstring& error,
                 MemoryReservation* memory = nullptr);

// What converting a picture to a scene (WritePictureScene) holds at most
// while it runs, beyond the picture itself.
uint64_t PictureSceneBytes(const Texture& picture);

// A quad in the XY plane, one unit high, as wide as the picture's aspect,
// centred on the origin, facing +Z, with the picture embedded as PNG.
bool WritePictureScene(const Texture& picture, const std::wstring& glbPath, std::wstring& error);

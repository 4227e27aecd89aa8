#pragma once
// The picture-to-scene .glb in memory, apart from writing it, so that it can be
// built and checked without a disk.
#include <cstdint>
#include <string>
#include <vector>

#include "viewer/fundra/scene.h"

bool BuildPictureGlb(const Texture& picture, std::vector<uint8_t>& glb, std::wstring& error);

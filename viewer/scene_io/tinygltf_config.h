#pragma once
// How the third-party glTF parser is built, the same for its implementation
// and every user: our loaders read the files and decode the images
// themselves, so its own file and image code stays out.
#define TINYGLTF_NO_FS
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
// Its writer code uses file streams even without its file functions.
#include <fstream>
#include <tiny_gltf.h>

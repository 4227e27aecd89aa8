// fuzz-sources: viewer/scene_io/scene_loader.cpp viewer/scene_io/gltf_loader.cpp viewer/scene_io/gltf_schema.cpp viewer/scene_io/obj_loader.cpp viewer/scene_io/mesh_tools.cpp viewer/scene_io/image_decode.cpp viewer/scene_io/utf8.cpp viewer/scene_io/third_party.cpp viewer/fundra/scene.cpp viewer/scene_io/process_memory.cpp
// The scene loaders on arbitrary bytes; the first byte picks the format
// ('0' glTF, '1' binary glTF, '2' OBJ, others by their value), and every
// resource the scene names reads as the same bytes. No crash, leak, hang or
// out-of-bounds access, and a loaded scene's indices all in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "viewer/scene_io/scene_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const wchar_t* const kNames[] = {L"scene.gltf", L"scene.glb", L"scene.obj"};
  std::vector<uint8_t> bytes(data + 1, data + size);
  ResourceReader resources = [&bytes](const std::string&, std::vector<uint8_t>& out) {
    out = bytes;
    return true;
  };
  LoadLimits limits;
  limits.maxMemoryBytes = 256u << 20;  // within the fuzzer's memory limit
  limits.maxTexturePixels = 1u << 20;
  LoadResult r = LoadScene(bytes, kNames[data[0] % 3], resources, limits);
  if (!r.scene) {
    if (r.error.empty()) abort();
    return 0;
  }
  for (const Mesh& m : r.scene->meshes)
    for (const Primitive& p : m.primitives) {
      if (p.indices.size() % 3 != 0) abort();
      for (uint32_t i : p.indices)
        if (i >= p.positions.size()) abort();
      if (!p.normals.empty() && p.normals.size() != p.positions.size()) abort();
      if (!p.uvs.empty() && p.uvs.size() != p.positions.size()) abort();
      if (p.material >= int(r.scene->materials.size())) abort();
    }
  for (const Material& m : r.scene->materials)
    if (m.texture >= int(r.scene->textures.size())) abort();
  r.scene->WorldBounds();
  return 0;
}

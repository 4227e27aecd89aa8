/*
 * Builds, in memory, a binary glTF holding one textured quad for a picture. The RGBA pixels are
 * PNG-encoded through a callback that appends to a vector. Positions, normals, UVs and indices are
 * then packed little-endian into a binary chunk, followed by the PNG. A JSON chunk ahead of it
 * describes them with fixed byte offsets, so the JSON and the order and sizes in which the binary
 * chunk is filled must change together.
 */
#include "viewer/scene_io/picture_glb.h"

#include <charconv>
#include <cstring>

#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {
// Cap on width × height, 64 × 2^20 = 67,108,864 pixels; a picture past it is refused before any
// encoding.
constexpr uint64_t kMaxPixels = 64ull << 20;

// The encoder may call this several times with successive pieces of output; each is appended, so
// the vector ends up holding the whole PNG.
void PngSink(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

void Append(std::vector<uint8_t>& out, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}
// Little-endian whatever the host, as the container needs: 0x11223344 is written as 44 33 22 11.
void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  Append(out, b, 4);
}
void AppendFloat(std::vector<uint8_t>& out, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  AppendU32(out, v);
}
// The shortest text that reads back as the same float: the validator compares
// the accessor's min and max with the data exactly.
std::string FloatText(float f) {
  char buffer[32];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, f);
  return std::string(buffer, r.ptr);
}
}  // namespace

bool BuildPictureGlb(const Texture& picture, std::vector<uint8_t>& glb, std::wstring& error) {
  // Refuses non-positive sizes, pictures past the cap and pixel buffers not exactly width × height
  // × 4 bytes long; widening to 64 bits keeps the product from overflowing.
  if (picture.width <= 0 || picture.height <= 0 || uint64_t(picture.width) * uint64_t(picture.height) > kMaxPixels ||
      picture.rgba.size() != size_t(picture.width) * size_t(picture.height) * 4) {
    error = L"The picture is empty or too large to become a scene.";
    return false;
  }
  std::vector<uint8_t> png;
  if (!stbi_write_png_to_func(PngSink, &png, picture.width, picture.height, 4, picture.rgba.data(), picture.width * 4)) {
    error = L"The picture could not be encoded.";
    return false;
  }
  // One unit high, as wide as the picture's aspect, facing +Z. glTF puts the
  // texture's first row at v = 0, so the top edge gets v = 0.
  const float halfW = float(double(picture.width) / picture.height / 2), halfH = 0.5f;
  // Example: a 200 × 100 picture gives halfW = 1, so x runs from −1 to 1 and y from −0.5 to 0.5;
  // the vertices go counter-clockwise seen from +Z.
  const float positions[4][3] = {{-halfW, -halfH, 0}, {halfW, -halfH, 0}, {halfW, halfH, 0}, {-halfW, halfH, 0}};
  const float uvs[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};

  std::vector<uint8_t> bin;
  for (const auto& p : positions)
    for (float f : p) AppendFloat(bin, f);
  // One +Z normal per vertex, 48 bytes, matching bufferView 1.
  for (int i = 0; i < 4; ++i) {
    AppendFloat(bin, 0);
    AppendFloat(bin, 0);
    AppendFloat(bin, 1);
  }
  for (const auto& uv : uvs)
    for (float f : uv) AppendFloat(bin, f);
  // Six 16-bit indices, 12 bytes: positions fill 0–48, normals 48–96, UVs 96–128 and indices
  // 128–140, the offsets the JSON hard-codes.
  for (uint16_t i : indices) {
    uint8_t b[2] = {uint8_t(i), uint8_t(i >> 8)};
    Append(bin, b, 2);
  }
  // Each view starts on a 4-byte boundary.
  while (bin.size() % 4) bin.push_back(0);
  // 140 pads to 144, so the PNG starts at offset 144.
  const size_t imageOffset = bin.size();
  bin.insert(bin.end(), png.begin(), png.end());
  // The buffer's byteLength leaves out the trailing padding added next, while the BIN chunk's
  // length includes it.
  const size_t binLength = bin.size();
  while (bin.size() % 4) bin.push_back(0);

  std::string json =
      "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
      "\"nodes\":[{\"name\":\"Picture\",\"mesh\":0}],"
      "\"meshes\":[{\"name\":\"Picture\",\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,\"TEXCOORD_0\":2},"
      "\"indices\":3,\"material\":0}]}],"
      "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},\"metallicFactor\":0},"
      "\"doubleSided\":true}],"
      "\"samplers\":[{\"magFilter\":9729,\"minFilter\":9729,\"wrapS\":33071,\"wrapT\":33071}],"
      "\"textures\":[{\"sampler\":0,\"source\":0}],"
      "\"images\":[{\"bufferView\":4,\"mimeType\":\"image/png\"}],"
      "\"accessors\":["
      "{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\",\"min\":[" +
      FloatText(-halfW) + "," + FloatText(-halfH) + ",0],\"max\":[" + FloatText(halfW) + "," + FloatText(halfH) +
      ",0]},"
      "{\"bufferView\":1,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\"},"
      "{\"bufferView\":2,\"componentType\":5126,\"count\":4,\"type\":\"VEC2\"},"
      "{\"bufferView\":3,\"componentType\":5123,\"count\":6,\"type\":\"SCALAR\"}],"
      "\"bufferViews\":["
      "{\"buffer\":0,\"byteOffset\":0,\"byteLength\":48,\"target\":34962},"
      "{\"buffer\":0,\"byteOffset\":48,\"byteLength\":48,\"target\":34962},"
      "{\"buffer\":0,\"byteOffset\":96,\"byteLength\":32,\"target\":34962},"
      "{\"buffer\":0,\"byteOffset\":128,\"byteLength\":12,\"target\":34963},"
      "{\"buffer\":0,\"byteOffset\":" +
      std::to_string(imageOffset) + ",\"byteLength\":" + std::to_string(png.size()) +
      "}],"
      "\"buffers\":[{\"byteLength\":" +
      std::to_string(binLength) + "}]}";
  while (json.size() % 4) json.push_back(' ');  // the container pads JSON with spaces

  glb.clear();
  // A 12-byte file header, then two chunks, each with an 8-byte length-and-type header.
  glb.reserve(12 + 8 + json.size() + 8 + bin.size());
  Append(glb, "glTF", 4);
  AppendU32(glb, 2);
  // Total file length, counted over the padded JSON and binary chunks.
  AppendU32(glb, uint32_t(12 + 8 + json.size() + 8 + bin.size()));
  AppendU32(glb, uint32_t(json.size()));
  AppendU32(glb, 0x4E4F534A);  // "JSON"
  Append(glb, json.data(), json.size());
  AppendU32(glb, uint32_t(bin.size()));
  AppendU32(glb, 0x004E4942);  // "BIN\0"
  Append(glb, bin.data(), bin.size());
  return true;
}

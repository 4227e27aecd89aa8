// Scene files: the glTF and OBJ loaders on small files of our own (valid and
// hostile) and on every glTF 2.0 and OBJ model of Debian's assimp-testmodels,
// the markups format, pictures and the picture-to-scene .glb, and fetching
// from files and from the tests' web server.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <thread>

#include "common/text_case.h"
#include "tests/support/scene_bytes.h"
#include "tests/support/scratch_folder.h"
#include "viewer/scene_io/device_name.h"
#include "viewer/scene_io/fetch.h"
#include "viewer/scene_io/markups.h"
#include "viewer/scene_io/picture.h"
#include "viewer/scene_io/process_memory.h"
#include "viewer/scene_io/scene_loader.h"

namespace {
// Copies a string's bytes unchanged for the loaders, which take byte vectors.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

using test_bytes::Base64;
using test_bytes::Raw;

// A buffer of three positions and three 16-bit indices (padded to 4 bytes).
std::string TriangleBuffer(float x0 = 0, std::initializer_list<uint16_t> indices = {0, 1, 2}) {
  // Nine floats (36 bytes) of three positions, three 16-bit indices (6 bytes) and two zero bytes:
  // 44 bytes in all, matching the byteOffset 36 and byteLength 44 in GltfParts. x0 moves the first
  // vertex and indices replaces the index list, both for hostile variants.
  return Raw<float>({x0, 0, 0, 1, 0, 0, 0, 1, 0}) + Raw<uint16_t>(indices) + std::string(2, '\0');
}

// Embeds bytes in the glTF as a base64 data URI, so no external file is needed.
std::string DataUri(const std::string& data) { return "data:application/octet-stream;base64," + Base64(data); }

// One triangle in one node; parts of it can be replaced to make it hostile.
struct GltfParts {
  // One node holding mesh 0, listed by sceneNodes as the scene's only root.
  std::string nodes = R"([{"name":"tri","mesh":0}])";
  std::string sceneNodes = "[0]";
  // Attribute and index values are accessor numbers: POSITION is accessor 0, indices accessor 1.
  std::string primitive = R"({"attributes":{"POSITION":0},"indices":1})";
  // componentType 5126 is FLOAT and 5123 UNSIGNED_SHORT in glTF 2.0; each accessor reads its own
  // view of the one buffer.
  std::string accessors =
      R"([{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
      R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}])";
  // The views cut the buffer at 36: positions in bytes 0 to 35, indices in 36 to 41, the padding
  // left unused.
  std::string views = R"([{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}])";
  std::string buffers = R"([{"byteLength":44,"uri":")" + DataUri(TriangleBuffer()) + R"("}])";
  // Only "2.0" is accepted; one hostile case sets "1.0".
  std::string version = "2.0";
  // Text appended after buffers, starting with a comma, for top-level members such as materials or
  // a broken tail.
  std::string extra;
  // Assembles one document with scene 0; every part is pasted in verbatim, so a replacement can
  // break the JSON on purpose.
  std::string Json() const {
    return R"({"asset":{"version":")" + version + R"("},"scene":0,"scenes":[{"nodes":)" + sceneNodes +
           R"(}],"nodes":)" + nodes + R"(,"meshes":[{"name":"m","primitives":[)" + primitive + R"(]}],"accessors":)" +
           accessors + R"(,"bufferViews":)" + views + R"(,"buffers":)" + buffers + extra + "}";
  }
};

// The same scene as a .glb with the buffer in its binary chunk.
std::string Glb(std::string json, const std::string& bin) {
  while (json.size() % 4) json += ' ';
  // The JSON has just been padded with spaces to a multiple of 4. The 12-byte header is the "glTF"
  // magic, container version 2 and the total length, counting the header, both 8-byte chunk
  // headers and both chunks: a 300-byte JSON and 44-byte buffer give 12 + 8 + 300 + 8 + 44 = 372.
  std::string out = "glTF" + Raw<uint32_t>({2, uint32_t(12 + 8 + json.size() + 8 + bin.size())});
  // Each chunk is its length, its type and its bytes; the two types are the JSON and BIN chunk
  // types of the glTF binary format. The BIN chunk is not padded, so the buffers passed here are
  // already multiples of 4 long.
  out += Raw<uint32_t>({uint32_t(json.size()), 0x4E4F534A}) + json;
  out += Raw<uint32_t>({uint32_t(bin.size()), 0x004E4942}) + bin;
  return out;
}

// Loads bytes under a file name and serves the scene's external files from the in-memory map,
// keyed by the URI exactly as the loader asks for it; a URI not in the map reads as missing.
LoadResult Load(const std::string& bytes, const wchar_t* name,
                std::map<std::string, std::string> files = {}, LoadLimits limits = {}) {
  // The map is captured by value, so the reader stays usable for as long as the loader holds it.
  ResourceReader reader = [files](const std::string& uri, std::vector<uint8_t>& out) {
    auto f = files.find(uri);
    if (f == files.end()) return false;
    out = Bytes(f->second);
    return true;
  };
  return LoadScene(Bytes(bytes), name, reader, limits);
}

// A small uncompressed 24-bit BMP of one colour.
std::string Bmp(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  // Each BMP row is padded to a multiple of 4 bytes: a width of 5 gives 15 bytes of pixels and a
  // row of 16.
  int row = (w * 3 + 3) / 4 * 4;
  std::string pixels;
  for (int y = 0; y < h; ++y) {
    // BMP stores each pixel as blue, green, red.
    for (int x = 0; x < w; ++x) pixels += std::string{char(b), char(g), char(r)};
    pixels += std::string(size_t(row - w * 3), '\0');
  }
  // File header: "BM", the file size, a zero reserved word, and the pixel data offset 54, which is
  // the 14-byte file header plus the 40-byte info header.
  std::string out = "BM" + Raw<uint32_t>({uint32_t(54 + pixels.size()), 0, 54});
  // Info header: its size 40, width, height (positive, so rows run bottom-up, which a single
  // colour makes irrelevant), one plane and 24 bits per pixel.
  out += Raw<uint32_t>({40, uint32_t(w), uint32_t(h)}) + Raw<uint16_t>({1, 24});
  // No compression and the size of the pixel data; the rest are resolution and palette counts.
  out += Raw<uint32_t>({0, uint32_t(pixels.size()), 2835, 2835, 0, 0});
  return out + pixels;
}

// Counts index triples over every primitive of every mesh, relying on the loader to turn strips
// and fans into indexed lists, as the strip test checks.
size_t Triangles(const Scene& s) {
  size_t n = 0;
  for (const Mesh& m : s.meshes)
    for (const Primitive& p : m.primitives) n += p.indices.size() / 3;
  return n;
}

std::wstring ModelsFolder() {
  // The models folder comes from a build macro as a path without a drive; it gets Z: and
  // backslashes so FindFirstFileW and the backslash patterns of kBroken match it.
  std::wstring path = L"Z:" TESSARY_SCENE_MODELS;
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}
}  // namespace

TEST(SceneLoader, GltfTriangleWithComputedFlatNormals) {
  GltfParts parts;
  // The name is a URL with an upper-case extension and a query, and the scene still loads as glTF.
  LoadResult r = Load(parts.Json(), L"http://example.org/a/tri.GLTF?x=1");
  ASSERT_TRUE(r.scene) << r.error;
  ASSERT_EQ(r.scene->meshes.size(), 1u);
  const Primitive& p = r.scene->meshes[0].primitives.at(0);
  ASSERT_EQ(p.indices.size(), 3u);
  ASSERT_EQ(p.normals.size(), p.positions.size());
  // No normals are given, so they come from the face: a counter-clockwise triangle in the XY plane
  // gives +Z at each vertex.
  for (const auto& n : p.normals) EXPECT_FLOAT_EQ(n[2], 1.0f);
  ASSERT_NE(r.scene->FindNode(L"tri"), nullptr);
  // The bounds span the positions in world space; the triangle reaches 1 on x and y.
  Bounds b = r.scene->WorldBounds();
  EXPECT_FALSE(b.empty);
  EXPECT_DOUBLE_EQ(b.max[0], 1.0);
  EXPECT_DOUBLE_EQ(b.max[1], 1.0);
}

TEST(SceneLoader, GltfTransformsStripsFansAndExternalBuffers) {
  // Translation and scale on the node move the world bounds.
  GltfParts trs;
  // Scale 2 then translation 10 takes the vertex at x = 1 to 2 * 1 + 10 = 12; the identity
  // rotation changes nothing.
  trs.nodes = R"([{"name":"tri","mesh":0,"translation":[10,0,0],"scale":[2,2,2],"rotation":[0,0,0,1]}])";
  LoadResult r = Load(trs.Json(), L"t.gltf");
  ASSERT_TRUE(r.scene) << r.error;
  EXPECT_DOUBLE_EQ(r.scene->WorldBounds().max[0], 12.0);

  // A child under a parent with a matrix: transforms compose.
  GltfParts tree;
  // The matrix is column-major, so its last column (0, 5, 0) is a translation; tri, node 1, is
  // reached only as top's child and moves from y = 1 to 6.
  tree.nodes = R"([{"name":"top","children":[1],"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,5,0,1]},{"name":"tri","mesh":0}])";
  r = Load(tree.Json(), L"t.gltf");
  ASSERT_TRUE(r.scene) << r.error;
  EXPECT_DOUBLE_EQ(r.scene->WorldBounds().max[1], 6.0);
  // Parent links are set from the children lists.
  EXPECT_EQ(r.scene->FindNode(L"tri")->parent, r.scene->FindNode(L"top"));

  // Four vertices as a strip and as a fan: two triangles, both facing +Z.
  for (int mode : {5, 6}) {
    GltfParts strip;
    std::string quad = mode == 5 ? Raw<float>({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}) : Raw<float>({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    strip.primitive = R"({"attributes":{"POSITION":0},"mode":)" + std::to_string(mode) + "}";
    // Without indices the four vertices are drawn in order; four VEC3 floats take 48 bytes.
    strip.accessors = R"([{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"}])";
    strip.views = R"([{"buffer":0,"byteLength":48}])";
    strip.buffers = R"([{"byteLength":48,"uri":")" + DataUri(quad) + R"("}])";
    r = Load(strip.Json(), L"s.gltf");
    ASSERT_TRUE(r.scene) << r.error;
    const Primitive& p = r.scene->meshes[0].primitives.at(0);
    // Six indices: each mode becomes an indexed list of two triangles.
    ASSERT_EQ(p.indices.size(), 6u) << "mode " << mode;
    for (const auto& n : p.normals) EXPECT_FLOAT_EQ(n[2], 1.0f) << "mode " << mode;
  }

  // An external buffer under an escaped name, read through the resources:
  // only escapes are decoded, a "+" is itself.
  const std::pair<const char*, const char*> names[] = {
      {"data%20files/tri.bin", "data files/tri.bin"},
      {"a+b.bin", "a+b.bin"},
      {"a%2Bb+c%20d.bin", "a+b+c d.bin"},
      {"%25%32%30.bin", "%20.bin"},
  };
  for (const auto& [uri, name] : names) {
    GltfParts external;
    // The buffer names an external file instead of a data URI; only the decoded name exists in the
    // files map.
    external.buffers = std::string(R"([{"byteLength":44,"uri":")") + uri + R"("}])";
    r = Load(external.Json(), L"e.gltf", {{name, TriangleBuffer()}});
    ASSERT_TRUE(r.scene) << uri << ": " << testing::PrintToString(r.error);
    EXPECT_EQ(Triangles(*r.scene), 1u);
  }

  // A node's name may hold any character, U+0000 too.
  GltfParts nul;
  nul.nodes = R"([{"name":"tri\u0000x","mesh":0}])";
  r = Load(nul.Json(), L"n.gltf");
  ASSERT_TRUE(r.scene) << testing::PrintToString(r.error);
  EXPECT_NE(r.scene->FindNode(std::wstring(L"tri\0x", 5)), nullptr);

  // The same as .glb, with normals given and 8-bit indices.
  std::string bin = Raw<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}) + Raw<float>({0, 0, -1, 0, 0, -1, 0, 0, -1}) + Raw<uint8_t>({2, 1, 0, 0});
  GltfParts glb;
  glb.primitive = R"({"attributes":{"POSITION":0,"NORMAL":2},"indices":1})";
  // Accessor 1 reads the indices from view 2 and accessor 2 the normals from view 1; 5121 is
  // UNSIGNED_BYTE.
  glb.accessors = R"([{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
                  R"({"bufferView":2,"componentType":5121,"count":3,"type":"SCALAR"},)"
                  R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC3"}])";
  glb.views = R"([{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":36},{"buffer":0,"byteOffset":72,"byteLength":3}])";
  // No uri: in a .glb the first buffer is the binary chunk.
  glb.buffers = R"([{"byteLength":76}])";
  r = Load(Glb(glb.Json(), bin), L"g.glb");
  ASSERT_TRUE(r.scene) << r.error;
  const Primitive& p = r.scene->meshes[0].primitives.at(0);
  // The 8-bit indices widen to 32 bits unchanged, and the given normals are kept instead of being
  // computed.
  EXPECT_EQ(p.indices, (std::vector<uint32_t>{2, 1, 0}));
  EXPECT_FLOAT_EQ(p.normals[0][2], -1.0f);
}

TEST(SceneLoader, GltfMaterialsWithTextures) {
  GltfParts parts;
  // The material's base colour texture leads through textures[0] to images[0], a BMP read through
  // the reader; TEXCOORD_0 is accessor 2.
  parts.primitive = R"({"attributes":{"POSITION":0,"TEXCOORD_0":2},"indices":1,"material":0})";
  parts.accessors = R"([{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
                    R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"},)"
                    R"({"bufferView":2,"componentType":5123,"normalized":true,"count":3,"type":"VEC2"}])";
  // Six 16-bit values appended at byte 44 give UVs (0,0), (1,0) and (0,1) once 65535 is normalized
  // to 1.
  std::string buffer = TriangleBuffer() + Raw<uint16_t>({0, 0, 65535, 0, 0, 65535});
  parts.views = R"([{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6},{"buffer":0,"byteOffset":44,"byteLength":12}])";
  parts.buffers = R"([{"byteLength":56,"uri":")" + DataUri(buffer) + R"("}])";
  parts.extra = R"(,"materials":[{"doubleSided":true,"pbrMetallicRoughness":{"baseColorFactor":[1,0.5,0.25,1],)"
                R"("baseColorTexture":{"index":0}}}],"textures":[{"source":0}],"images":[{"uri":"wood.bmp"}])";
  // A 5 by 3 pure red picture, so the first texel's red is 255 and its green 0 in RGBA order.
  LoadResult r = Load(parts.Json(), L"m.gltf", {{"wood.bmp", Bmp(5, 3, 255, 0, 0)}});
  ASSERT_TRUE(r.scene) << r.error;
  ASSERT_EQ(r.scene->materials.size(), 1u);
  const Material& m = r.scene->materials[0];
  EXPECT_TRUE(m.doubleSided);
  EXPECT_FLOAT_EQ(m.baseColor[1], 0.5f);
  ASSERT_EQ(m.texture, 0);
  const Texture& t = r.scene->textures[0];
  EXPECT_EQ(t.width, 5);
  EXPECT_EQ(t.height, 3);
  EXPECT_EQ(t.rgba[0], 255);
  EXPECT_EQ(t.rgba[1], 0);
  EXPECT_FLOAT_EQ(r.scene->meshes[0].primitives[0].uvs[1][0], 1.0f);

  // A picture that is missing leaves the material untextured, not the scene unopened.
  r = Load(parts.Json(), L"m.gltf");
  ASSERT_TRUE(r.scene) << r.error;
  // -1 marks a material without a texture.
  EXPECT_EQ(r.scene->materials[0].texture, -1);
}

// Each hostile file fails with a text and without a crash, a hang or a huge allocation.
TEST(SceneLoader, HostileFilesFailCleanly) {
  struct Case {
    const char* what;
    std::function<void(GltfParts&)> change;
    const wchar_t* mentions;  // part of the error text, to show the failure's cause
  };
  // The valid layout with a NaN first coordinate, indices 0 1 2 and padding: 36 + 8 = 44 bytes.
  std::string nan = Raw<float>({std::numeric_limits<float>::quiet_NaN(), 0, 0, 1, 0, 0, 0, 1, 0}) + Raw<uint16_t>({0, 1, 2, 0});
  // In the cases below, the cycle gives node 1 two parents (0 and 2), hence "more than one";
  // 2147483648 is 2^31 and 4294967295 is 2^32 − 1; 400000000 VEC3 floats claim 4.8 GB of a 36-byte
  // view; offset 40 plus 36 bytes passes the 44-byte buffer; stride 4 is below the 12-byte element
  // and stride 3 is not a multiple of 4.
  const Case cases[] = {
      {"index out of range", [](GltfParts& p) { p.buffers = R"([{"byteLength":44,"uri":")" + DataUri(TriangleBuffer(0, {0, 1, 7})) + R"("}])"; }, L"index 7"},
      {"missing buffer", [](GltfParts& p) { p.buffers = R"([{"byteLength":44,"uri":"missing.bin"}])"; }, L"missing.bin"},
      {"buffer outside", [](GltfParts& p) { p.buffers = R"([{"byteLength":44,"uri":"../secret.bin"}])"; }, L"../secret.bin"},
      {"node cycle", [](GltfParts& p) { p.nodes = R"([{"children":[1]},{"children":[2]},{"children":[1],"mesh":0}])"; }, L"more than one"},
      {"unreached cycle", [](GltfParts& p) { p.nodes = R"([{"mesh":0},{"children":[2]},{"children":[1]}])"; }, L"cycle"},
      {"node own child", [](GltfParts& p) { p.nodes = R"([{"children":[0],"mesh":0}])"; }, L"own child"},
      {"shared node", [](GltfParts& p) { p.nodes = R"([{"children":[2]},{"children":[2]},{"mesh":0}])"; p.sceneNodes = "[0,1]"; }, L"more than one"},
      {"root with parent", [](GltfParts& p) { p.nodes = R"([{"children":[1]},{"mesh":0}])"; p.sceneNodes = "[0,1]"; }, L"has a parent"},
      {"child out of range", [](GltfParts& p) { p.nodes = R"([{"children":[9],"mesh":0}])"; }, L"child 9"},
      {"NaN position", [&](GltfParts& p) { p.buffers = R"([{"byteLength":44,"uri":")" + DataUri(nan) + R"("}])"; }, L"not finite"},
      {"infinite matrix", [](GltfParts& p) { p.nodes = R"([{"mesh":0,"matrix":[1e999,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]}])"; }, L"JSON"},
      {"short matrix", [](GltfParts& p) { p.nodes = R"([{"mesh":0,"matrix":[1,0,0]}])"; }, L"matrix"},
      {"count as text", [](GltfParts& p) { p.accessors = R"([{"bufferView":0,"componentType":5126,"count":"3","type":"VEC3"}])"; }, L"count"},
      {"children as object", [](GltfParts& p) { p.nodes = R"([{"mesh":0,"children":{"a":1}}])"; }, L"children"},
      {"nodes as number", [](GltfParts& p) { p.nodes = "7"; }, L"nodes"},
      {"type unknown", [](GltfParts& p) { p.accessors = R"([{"bufferView":0,"componentType":5126,"count":3,"type":"VEC7"}])"; }, L"VEC7"},
      {"float indices", [](GltfParts& p) { p.accessors = R"([{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},{"bufferView":0,"componentType":5126,"count":3,"type":"SCALAR"}])"; }, L"unsigned"},
      {"2 GB claimed buffer", [](GltfParts& p) { p.buffers = R"([{"byteLength":2147483648,"uri":")" + DataUri(TriangleBuffer()) + R"("}])"; }, L"byteLength"},
      // Just below the parser's number range: it must compare, not allocate.
      {"2 GB claimed external", [](GltfParts& p) { p.buffers = R"([{"byteLength":2147483647,"uri":"tri.bin"}])"; }, L"size"},
      {"2 GB claimed data", [](GltfParts& p) { p.buffers = R"([{"byteLength":2147483647,"uri":")" + DataUri(TriangleBuffer()) + R"("}])"; }, L"decode"},
      {"mesh index wrapping", [](GltfParts& p) { p.nodes = R"([{"mesh":4294967295}])"; }, L"mesh"},
      {"accessor past view", [](GltfParts& p) { p.accessors = R"([{"bufferView":0,"componentType":5126,"count":400000000,"type":"VEC3"},{"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}])"; }, L"400000000"},
      {"view past buffer", [](GltfParts& p) { p.views = R"([{"buffer":0,"byteOffset":40,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}])"; }, L"past the end"},
      {"view of missing buffer", [](GltfParts& p) { p.views = R"([{"buffer":3,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}])"; }, L"buffer 3"},
      {"stride below element", [](GltfParts& p) { p.views = R"([{"buffer":0,"byteLength":36,"byteStride":4},{"buffer":0,"byteOffset":36,"byteLength":6}])"; }, L"stride"},
      {"odd stride", [](GltfParts& p) { p.views = R"([{"buffer":0,"byteLength":36,"byteStride":3},{"buffer":0,"byteOffset":36,"byteLength":6}])"; }, L"byteStride"},
      {"missing accessor", [](GltfParts& p) { p.primitive = R"({"attributes":{"POSITION":5}})"; }, L"accessor 5"},
      {"missing mesh", [](GltfParts& p) { p.nodes = R"([{"mesh":4}])"; }, L"mesh 4"},
      {"missing material", [](GltfParts& p) { p.primitive = R"({"attributes":{"POSITION":0},"material":3})"; }, L"material 3"},
      {"glTF 1", [](GltfParts& p) { p.version = "1.0"; }, L"version"},
      {"deep nesting", [](GltfParts& p) { p.extra = R"(,"extras":)" + std::string(100000, '[') + std::string(100000, ']'); }, L"nested"},
      {"not JSON", [](GltfParts& p) { p.extra = ",,"; }, L"JSON"},
  };
  // Each case starts from fresh parts, so changes never pile up.
  for (const Case& c : cases) {
    GltfParts parts;
    c.change(parts);
    // tri.bin is served for every case, so the external-buffer case fails on its claimed size
    // rather than on a missing file.
    LoadResult r = Load(parts.Json(), L"bad.gltf", {{"tri.bin", TriangleBuffer()}});
        EXPECT_FALSE(r.scene) << c.what;
    // Finding the case's text in the error shows the load failed for the intended reason and not
    // at some earlier step.
    EXPECT_NE(r.error.find(c.mentions), std::wstring::npos) << c.what << ": " << std::string(r.error.begin(), r.error.end());
  }

  // The container's own faults.
  GltfParts parts;
  // Without a uri the buffer is the .glb binary chunk.
  parts.buffers = R"([{"byteLength":44}])";
  std::string glb = Glb(parts.Json(), TriangleBuffer());
  // Each variant alters one header field of the valid glb: offset 12 is the JSON chunk's length
  // (set to 2^31), offset 8 the total length (set to 4, below the 12-byte header), offset 4 the
  // container version (set to 1).
  std::string bigChunk = glb;
  uint32_t huge = 0x80000000u;
  memcpy(&bigChunk[12], &huge, 4);
  std::string lengthBelowHeader = glb;
  lengthBelowHeader[8] = 4;
  lengthBelowHeader[9] = lengthBelowHeader[10] = lengthBelowHeader[11] = 0;
  std::string version1 = glb;
  version1[4] = 1;
  // A well-formed container whose JSON claims a buffer of 2^31 − 1 bytes against a 44-byte chunk.
  std::string claimsMore = Glb(std::string(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":2147483647}]})"), TriangleBuffer());
  for (const auto& [what, bytes] : std::map<std::string, std::string>{{"truncated", glb.substr(0, glb.size() / 2)},
                                                                      {"header only", glb.substr(0, 12)},
                                                                      {"length below header", lengthBelowHeader},
                                                                      {"2 GB JSON chunk", bigChunk},
                                                                      {"version 1", version1},
                                                                      {"2 GB buffer in glb", claimsMore}}) {
    LoadResult r = Load(bytes, L"bad.glb");
        EXPECT_FALSE(r.scene) << what;
    EXPECT_FALSE(r.error.empty()) << what;
  }
  // The unaltered glb loads, so each failure above comes from its change.
  ASSERT_TRUE(Load(glb, L"good.glb").scene);

  // OBJ faults.
  for (const char* obj : {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999\n", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4294967299\n",
                          "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -9\n", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/7 3/1\nvt 0 0\n",
                          "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1//5 2//1 3//1\nvn 0 0 1\n", "v 0 0 0\nv 1e999 0 0\nv 0 1 0\nf 1 2 3\n",
                          // Numbers that are not numbers, and files with nothing to draw.
                          "v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 x\nf 1 2 3\n",
                          "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn - 0 1\nf 1 2 3\n", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\np 3\n",
                          "\x8b\x1f random\n\x03bytes\n"}) {
    // The OBJ cases: a face index past the three vertices, 4294967299, which is 2^32 + 3 and would
    // read as 3 if cut to 32 bits, relative indices reaching before the first vertex, texture and
    // normal indices past their single entry, an overflowing and a NaN coordinate, non-numeric vt
    // and vn values, only lines and points, and random bytes.
    LoadResult r = Load(obj, L"bad.obj");
        EXPECT_FALSE(r.scene) << obj;
    EXPECT_FALSE(r.error.empty()) << obj;
  }
  // Numbers as files write them still load.
  EXPECT_TRUE(Load("v 0 0 0 # a comment\r\nv +1.5e+2 0. 0\r\nv -.5 1E-1 0\t1 0.5 0.25\r\nf 1 2 3\r\n", L"good.obj").scene);
  // An unknown kind, and an empty file.
  EXPECT_FALSE(Load("solid x", L"a.stl").scene);
  // An empty file fails even under a known extension.
  EXPECT_FALSE(Load("", L"a.gltf").scene);
}

// A load cancelled while it runs (as a close does) stops there: nothing the
// file names after that point is read, and no scene comes back.
TEST(SceneLoader, CancelStopsALoadUnderWay) {
  // 200000 vertex lines between the two mtllib lines make a long load; the reader sets the cancel
  // flag on its first call, so the loader has to notice it while parsing and never ask for
  // last.mtl.
  std::string obj = "mtllib first.mtl\n";
  for (int i = 0; i < 200000; ++i) obj += "v 0.5 1.5 2.5\n";
  obj += "mtllib last.mtl\nf 1 2 3\n";
  std::atomic<bool> cancel{false};
  std::vector<std::string> asked;
  ResourceReader reader = [&](const std::string& uri, std::vector<uint8_t>&) {
    asked.push_back(uri);
    cancel = true;
    return false;
  };
  // The cancel flag is passed by pointer, and the reader raises it from inside the load.
  LoadResult r = LoadScene(Bytes(obj), L"big.obj", reader, {}, &cancel);
  EXPECT_FALSE(r.scene);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(asked, std::vector<std::string>{"first.mtl"});
}

TEST(SceneLoader, LimitsRefuseBeforeAllocating) {
  GltfParts parts;
  LoadLimits small;
  small.maxMemoryBytes = 4096;  // less than the JSON's parsed document needs
  LoadResult r = Load(parts.Json(), L"a.gltf", {}, small);
  EXPECT_FALSE(r.scene);
  EXPECT_FALSE(r.error.empty());
  small = LoadLimits();
  // A file limit of 100 bytes, below the JSON's length, refuses it as well.
  small.maxFileBytes = 100;
  EXPECT_FALSE(Load(parts.Json(), L"a.gltf", {}, small).scene);
  // A picture larger than the texture cap is refused from its header alone.
  LoadLimits pictures;
  // Ten pixels: the 5 by 3 picture has 15, so its texture is refused while the scene still loads.
  pictures.maxTexturePixels = 10;
  GltfParts textured;
  textured.extra = R"(,"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],"textures":[{"source":0}],"images":[{"uri":"a.bmp"}])";
  textured.primitive = R"({"attributes":{"POSITION":0},"indices":1,"material":0})";
  r = Load(textured.Json(), L"a.gltf", {{"a.bmp", Bmp(5, 3, 1, 2, 3)}}, pictures);
  ASSERT_TRUE(r.scene) << r.error;
  EXPECT_EQ(r.scene->materials[0].texture, -1);
}

TEST(SceneLoader, ObjWithMaterialsAndTexture) {
  // Four vertices of a quad plus a fifth at z = 1; the quad face splits into two triangles and the
  // face after the second usemtl adds one more.
  std::string obj =
      "# two parts\nmtllib parts.mtl\no box\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
      "usemtl red\nf 1/1 2/2 3/3 4/4\nusemtl wood\nf 1/1 2/2 5/3\n";
  // The map_Kd path is relative, so the reader is asked for textures/wood.bmp.
  std::string mtl = "newmtl red\nKd 1 0 0\nnewmtl wood\nKd 0.2 0.2 0.2\nmap_Kd textures/wood.bmp\n";
  // The scene is named by a Windows path, yet resources are asked for by the names the files give.
  LoadResult r = Load(obj, L"C:\\models\\box.obj", {{"parts.mtl", mtl}, {"textures/wood.bmp", Bmp(4, 2, 0, 255, 0)}});
  ASSERT_TRUE(r.scene) << r.error;
  EXPECT_EQ(Triangles(*r.scene), 3u);  // the quad as two, the triangle
  ASSERT_EQ(r.scene->materials.size(), 2u);
  EXPECT_FLOAT_EQ(r.scene->materials[0].baseColor[0], 1.0f);
  EXPECT_FLOAT_EQ(r.scene->materials[0].baseColor[1], 0.0f);
  ASSERT_EQ(r.scene->materials[1].texture, 0);
  EXPECT_EQ(r.scene->textures[0].width, 4);
  ASSERT_NE(r.scene->FindNode(L"box"), nullptr);
  // vt 0 0 is the picture's bottom left; the scene counts v from the top.
  EXPECT_FLOAT_EQ(r.scene->meshes[0].primitives[0].uvs[0][1], 1.0f);
  for (const Primitive& p : r.scene->meshes[0].primitives) {
    // Every primitive gets a normal and a UV for each position; the normals are computed, as the
    // OBJ gives none.
    EXPECT_EQ(p.normals.size(), p.positions.size());
    EXPECT_EQ(p.uvs.size(), p.positions.size());
  }
  Bounds b = r.scene->WorldBounds();
  // Vertex 5 at z = 1 is the highest point.
  EXPECT_DOUBLE_EQ(b.max[2], 1.0);

  // Without the .mtl the geometry still opens, in the default colour.
  r = Load(obj, L"box.obj");
  ASSERT_TRUE(r.scene) << r.error;
  EXPECT_EQ(Triangles(*r.scene), 3u);
}

// Every glTF 2.0 and OBJ model of the package: the valid ones open with
// geometry, the broken ones fail with a text; none crashes or hangs.
TEST(SceneLoader, AssimpTestModels) {
  // Depth-first walk with an explicit stack of folders, each sub-folder pushed as it is found.
  std::vector<std::wstring> files, pending{ModelsFolder()};
  while (!pending.empty()) {
    std::wstring folder = pending.back();
    pending.pop_back();
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    // A folder that cannot be listed is passed over.
    if (h == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) pending.push_back(path);
      else {
        // Extensions compare in lower case; a name must be longer than the extension, so a file
        // named just ".obj" is not taken.
        std::wstring lower = AsciiLower(name);
        for (const wchar_t* ext : {L".gltf", L".glb", L".obj"})
          if (lower.size() > wcslen(ext) && lower.compare(lower.size() - wcslen(ext), std::wstring::npos, ext) == 0)
            files.push_back(path);
      }
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
  // Finding 50 files or fewer means the package is absent, not that models failed.
  ASSERT_GT(files.size(), 50u) << "assimp-testmodels is not installed (scripts/setup)";
  // The package's broken files, by what is wrong with them; the rest open.
  // (invalid\\malformed2.obj only names a material that does not exist: it
  // opens in the default colour.)
  const wchar_t* const kBroken[] = {
      L"\\invalid\\empty.obj", L"\\invalid\\malformed.obj",  // empty; vertex 0
      L"\\wrongTypes\\", L"\\SchemaFailures\\",              // JSON types
      L"\\RecursiveNodes\\", L"\\MissingBin\\", L"\\IndexOutOfRange\\",
      L"\\IncorrectVertexArrays\\Cube.gltf",                    // a view past its buffer
      L"\\BoxWithInfinites",                                      // infinite positions
      L"\\draco\\", L"techniqueWebGL\\",                       // extensions required that we lack
      L"\\point_cloud.obj", L"\\testline.obj", L"\\testpoints.obj",  // nothing to draw
      L"\\NoScene.gltf", L"\\SceneWithoutNodes.gltf",                // nothing to draw
      L"\\Mesh_PrimitiveMode_00", L"\\Mesh_PrimitiveMode_01",       // points and lines only
      L"\\Mesh_PrimitiveMode_02", L"\\Mesh_PrimitiveMode_03", L"\\Mesh_PrimitiveMode_07",
      L"\\Mesh_PrimitiveMode_08", L"\\Mesh_PrimitiveMode_09", L"\\Mesh_PrimitiveMode_10",
      L"\\number_formats.obj",                                       // its one face has no area
  };
  // kBroken entries are matched as substrings of the full path, so a folder name between
  // backslashes marks every file inside it.
  int loaded = 0, refused = 0, skipped = 0;
  for (const std::wstring& path : files) {
    std::vector<uint8_t> bytes;
    std::wstring error;
    // 256 << 20 is 256 MiB, the cap for each model and, below, for each resource it names.
    ASSERT_TRUE(FetchLocation(path, bytes, error, nullptr, 256u << 20)) << error;
    // Anything not ending in .obj or .OBJ is treated as glTF here.
    bool gltf = path.size() > 4 && path.compare(path.size() - 4, 4, L".obj") != 0 && path.compare(path.size() - 4, 4, L".OBJ") != 0;
    if (gltf) {
      // Only glTF 2: the older version is a different format.
      std::string text(bytes.begin(), bytes.end());
      // A .glb starts with "glTF" and holds its container version in byte 4; a text glTF is
      // searched for "asset", then "version", then the first quote after the following colon,
      // which must open "2.".
      bool binary = text.compare(0, 4, "glTF") == 0;
      size_t asset = text.find("\"asset\"");
      size_t version = asset == std::string::npos ? asset : text.find("\"version\"", asset);
      // version + 9 skips the 9 characters of "version" with its quotes before looking for the
      // colon; a missing match stays npos and fails the check.
      size_t quote = version == std::string::npos ? version : text.find('"', text.find(':', version + 9));
      bool v2 = binary ? bytes.size() > 8 && bytes[4] == 2 : quote != std::string::npos && text.compare(quote, 3, "\"2.") == 0;
      if (!v2) {
        ++skipped;
        continue;
      }
    }
    // Each model's external files are read from beside it through ResourcesBeside, with the same
    // cap.
    LoadResult r = LoadScene(bytes, path, ResourcesBeside(path, 256u << 20));
    bool broken = false;
    for (const wchar_t* part : kBroken) broken = broken || path.find(part) != std::wstring::npos;
    if (r.scene) {
      ++loaded;
      EXPECT_FALSE(broken) << "opened: " << std::string(path.begin(), path.end());
      // A model that opens without triangles may have empty bounds; only one with triangles must
      // have some.
      if (Triangles(*r.scene)) {
        EXPECT_FALSE(r.scene->WorldBounds().empty);
      }
      // Every result is printed, so a run shows what each model produced.
      printf("  loaded  %ls: %zu triangles, %zu textures\n", path.c_str(), Triangles(*r.scene), r.scene->textures.size());
    } else {
      ++refused;
      EXPECT_TRUE(broken) << "refused: " << std::string(path.begin(), path.end()) << ": " << std::string(r.error.begin(), r.error.end());
      EXPECT_FALSE(r.error.empty());
      printf("  refused %ls: %ls\n", path.c_str(), r.error.c_str());
    }
  }
  printf("assimp-testmodels: %d loaded, %d refused, %d glTF 1 skipped\n", loaded, refused, skipped);
}

// Three records at the edges are written and read back field by field; then texts that must be
// refused, each leaving the output empty and an error set.
TEST(Markups, RoundTripAndRefusedTexts) {
  std::vector<MarkupRecord> in(3);
  // The largest 64-bit id, a name with accented and CJK characters, a text with newline, quotes,
  // tab, backslash and a control character, and doubles near the limits of their range.
  in[0] = {18446744073709551615ull, L"Corner \x00e9\x4e2d", L"line 1\nline \"2\"\t\\ \x0001", {1.5, -2.25e-300, 1e300}, true};
  // A zero id, empty strings and -0.0.
  in[1] = {0, L"", L"", {0, -0.0, 3}, false};
  // With the 2-byte wchar_t of Windows, 8 characters keep "emoji " and the whole surrogate pair.
  in[2] = {42, std::wstring(L"emoji \xD83D\xDE00").substr(0, sizeof(wchar_t) == 2 ? 8 : 7), L"x", {0.1, 0.2, 0.3}, true};
  std::string text = WriteMarkups(in);
  std::vector<MarkupRecord> out;
  std::wstring error;
  ASSERT_TRUE(ParseMarkups(text, out, error)) << std::wstring(error).c_str() << "\n" << text;
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i].id, in[i].id);
    EXPECT_EQ(out[i].name, in[i].name);
    EXPECT_EQ(out[i].text, in[i].text);
    EXPECT_EQ(out[i].position, in[i].position);
    EXPECT_EQ(out[i].attached, in[i].attached);
  }
  // The id is written as a string, digit for digit.
  EXPECT_NE(text.find("\"id\": \"18446744073709551615\""), std::string::npos);
  // The members may come in either order, and an empty list parses to no records.
  ASSERT_TRUE(ParseMarkups("{\"markups\":[],\"version\":1}", out, error));
  EXPECT_TRUE(out.empty());

  // A valid record; each refused text below changes one thing in it or around it.
  const std::string record = R"({"id":"1","name":"a","text":"b","position":[1,2,3],"attached":true})";
  auto file = [](const std::string& records) { return R"({"version":1,"markups":[)" + records + "]}"; };
  // Refused: not an object, the wrong version, missing, extra or repeated members, trailing text,
  // a repeated id, ids that are numbers, padded, past 64 bits or negative, positions of the wrong
  // length, not finite or with a leading zero, attached not boolean or missing, bad escapes, a
  // lone surrogate, a raw newline, invalid UTF-8 bytes, a trailing comma and an unclosed file.
  const std::string refused[] = {
      "",
      "[]",
      R"({"version":2,"markups":[]})",
      R"({"version":1})",
      R"({"version":1,"markups":[],"extra":0})",
      R"({"version":1,"version":1,"markups":[]})",
      file(record) + " x",
      file(record + "," + record),  // the same id twice
      file(R"({"id":1,"name":"a","text":"b","position":[1,2,3],"attached":true})"),
      file(R"({"id":"01","name":"a","text":"b","position":[1,2,3],"attached":true})"),
      file(R"({"id":"18446744073709551616","name":"a","text":"b","position":[1,2,3],"attached":true})"),
      file(R"({"id":"-1","name":"a","text":"b","position":[1,2,3],"attached":true})"),
      file(R"({"id":"1","name":"a","text":"b","position":[1,2],"attached":true})"),
      file(R"({"id":"1","name":"a","text":"b","position":[1,2,3,4],"attached":true})"),
      file(R"({"id":"1","name":"a","text":"b","position":[1e999,2,3],"attached":true})"),
      file(R"({"id":"1","name":"a","text":"b","position":[NaN,2,3],"attached":true})"),
      file(R"({"id":"1","name":"a","text":"b","position":[01,2,3],"attached":true})"),
      file(R"({"id":"1","name":"a","text":"b","position":[1,2,3],"attached":1})"),
      file(R"({"id":"1","name":"a","text":"b","position":[1,2,3]})"),
      file(R"({"id":"1","name":"a\u","text":"b","position":[1,2,3],"attached":true})"),
      file(R"({"id":"1","name":"\ud800","text":"b","position":[1,2,3],"attached":true})"),
      file("{\"id\":\"1\",\"name\":\"a\nb\",\"text\":\"b\",\"position\":[1,2,3],\"attached\":true}"),
      file("{\"id\":\"1\",\"name\":\"\xC0\xAF\",\"text\":\"b\",\"position\":[1,2,3],\"attached\":true}"),
      file(record + ","),
      R"({"version":1,"markups":[)" + record,
  };
  for (const std::string& bad : refused) {
    // out starts with one record so the check sees it emptied by the failure.
    out.assign(1, MarkupRecord());
    error.clear();
    EXPECT_FALSE(ParseMarkups(bad, out, error)) << bad;
    EXPECT_TRUE(out.empty()) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// Reading stops at the markup past the most asked for: the fault that
// follows it is not reached.
TEST(Markups, ReadingStopsPastTheMost) {
  std::vector<MarkupRecord> records(20);
  // Ids 1 to 20; the other fields of each record stay default.
  for (size_t i = 0; i < records.size(); ++i) records[i].id = i + 1;
  std::string text = WriteMarkups(records);
  // The last ']' in the text closes the markups list, so the invalid entry lands after the
  // twentieth record.
  text.insert(text.rfind(']'), ", broken");
  struct Case {
    size_t most;
    bool tooMany;
  } cases[] = {{5, true}, {20, true}, {21, false}};
  for (const Case& c : cases) {
    std::vector<MarkupRecord> out;
    std::wstring error;
    // Starts opposite to the expected value, so the check proves ParseMarkups wrote it.
    bool tooMany = !c.tooMany;
    EXPECT_FALSE(ParseMarkups(text, out, error, c.most, &tooMany));
    EXPECT_EQ(tooMany, c.tooMany) << c.most;
    EXPECT_EQ(error.find(L"more than " + std::to_wstring(c.most)) != std::wstring::npos, c.tooMany)
        << testing::PrintToString(error);
    EXPECT_TRUE(out.empty());
  }
}

// A 30 by 10 picture becomes a .glb scene and loads back as one quad of two triangles, with its
// pixels unchanged and its width three times its height.
TEST(Picture, SceneOfAPictureLoadsBackAsOneTexturedQuad) {
  Texture picture;
  picture.width = 30;
  picture.height = 10;
  // Red is the pixel index cut to 8 bits, so 256 to 299 wrap to 0 to 43; the pixels differ enough
  // to catch a reordered or lossy copy.
  for (int i = 0; i < 300; ++i) picture.rgba.insert(picture.rgba.end(), {uint8_t(i), 100, 200, 255});
  ScratchFolder folder;
  std::wstring path = folder.Path(L"picture scene.glb"), error;
  ASSERT_TRUE(WritePictureScene(picture, path, error)) << error.c_str();

  std::vector<uint8_t> bytes;
  ASSERT_TRUE(FetchLocation(path, bytes, error, nullptr, 1 << 20)) << error.c_str();
  // Loaded through the same fetch and reader as any local scene.
  LoadResult r = LoadScene(bytes, path, ResourcesBeside(path, 1 << 20));
  ASSERT_TRUE(r.scene) << r.error.c_str();
  ASSERT_EQ(r.scene->meshes.size(), 1u);
  EXPECT_EQ(Triangles(*r.scene), 2u);
  ASSERT_EQ(r.scene->textures.size(), 1u);
  EXPECT_EQ(r.scene->textures[0].width, 30);
  EXPECT_EQ(r.scene->textures[0].height, 10);
  EXPECT_EQ(r.scene->textures[0].rgba, picture.rgba);  // PNG is lossless
  Bounds b = r.scene->WorldBounds();
  EXPECT_DOUBLE_EQ(b.max[0] - b.min[0], 3.0);  // the picture's aspect
  EXPECT_DOUBLE_EQ(b.max[1] - b.min[1], 1.0);

  // The picture decoder itself: a BMP, and refusals.
  Texture t;
  std::string bmp = Bmp(3, 2, 10, 20, 30);
  ASSERT_TRUE(LoadPicture(Bytes(bmp), t, error)) << error.c_str();
  EXPECT_EQ(t.width, 3);
  // rgba[2] is the first pixel's blue, 30 in Bmp(3, 2, 10, 20, 30).
  EXPECT_EQ(t.rgba[2], 30);
  EXPECT_FALSE(LoadPicture(Bytes("not a picture"), t, error));
  EXPECT_FALSE(error.empty());
  std::string giant = Bmp(3, 2, 10, 20, 30);
  uint32_t side = 100000;  // claims 10^10 pixels in a few bytes
  // Offsets 18 and 22 hold width and height in the layout Bmp writes: the 14-byte file header,
  // then the info header's 4-byte size.
  memcpy(&giant[18], &side, 4);
  memcpy(&giant[22], &side, 4);
  EXPECT_FALSE(LoadPicture(Bytes(giant), t, error));
  // An empty texture makes no scene.
  EXPECT_FALSE(WritePictureScene(Texture(), folder.Path(L"empty.glb"), error));
}

// Scenes and pictures take what they hold from one budget of the whole
// process: refused with the reason while others hold too much of it, opened
// once there is room, then holding what they keep, all of it given back.
TEST(ProcessMemory, ScenesAndPicturesTakeFromOneBudgetAndGiveItBack) {
  // Whatever the process holds already is the baseline; every check is relative to it.
  const uint64_t before = ProcessMemoryInUse();
  const std::vector<uint8_t> scene = Bytes(GltfParts().Json()), picture = Bytes(Bmp(300, 200, 10, 20, 30));
  struct Case {
    const char* kind;
    std::function<bool(MemoryReservation*, std::wstring*, uint64_t*)> open;  // kept: what stays open
  } cases[] = {
      {"scene",
       [&](MemoryReservation* memory, std::wstring* error, uint64_t* kept) {
         // The reservation is passed in so the loader charges what it allocates to it.
         LoadResult r = LoadScene(scene, L"a.gltf", {}, {}, nullptr, memory);
         *error = r.error;
         *kept = r.scene ? SceneMemoryBytes(*r.scene) : 0;
         return r.scene != nullptr;
       }},
      {"picture",
       [&](MemoryReservation* memory, std::wstring* error, uint64_t* kept) {
         Texture t;
         bool ok = LoadPicture(picture, t, *error, memory);
         *kept = t.rgba.size();
         return ok;
       }},
  };
  // Each kind first runs with only 1024 bytes of the budget free and must fail, charging nothing;
  // then with the whole budget it must succeed, its reservation covering what it keeps with under
  // 4096 bytes more, and all of it returns once the reservation is replaced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::wstring error;
    uint64_t kept = 0;
    {
      MemoryReservation others;
      // Takes all but 1024 bytes of the budget, counted from the baseline; one byte more than what
      // is left must fail.
      ASSERT_TRUE(others.Grow(kProcessMemoryBytes - before - 1024));
      EXPECT_FALSE(others.Grow(1025));
      MemoryReservation memory;
      EXPECT_FALSE(c.open(&memory, &error, &kept));
      // The refusal names the budget.
      EXPECT_NE(error.find(L"512 MB"), std::wstring::npos) << testing::PrintToString(error);
      // The failed load holds nothing.
      EXPECT_EQ(memory.bytes(), 0u);
      EXPECT_EQ(ProcessMemoryInUse(), before + others.bytes());
    }
    // Both reservations end with the block, and their bytes are returned.
    EXPECT_EQ(ProcessMemoryInUse(), before);
    MemoryReservation memory;
    ASSERT_TRUE(c.open(&memory, &error, &kept)) << testing::PrintToString(error);
    EXPECT_GE(memory.bytes(), kept);
    EXPECT_LT(memory.bytes(), kept + 4096);
    EXPECT_EQ(ProcessMemoryInUse(), before + memory.bytes());
    // Assigning an empty reservation releases what memory held.
    memory = MemoryReservation();
    EXPECT_EQ(ProcessMemoryInUse(), before);
  }
}

// A progressive JPEG header of the size given, then `scans` empty scans.
std::vector<uint8_t> ProgressiveJpeg(int side, int scans) {
  std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xC2, 0, 17, 8, uint8_t(side >> 8), uint8_t(side), uint8_t(side >> 8),
                            uint8_t(side), 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};
  // Each scan adds the same 10 bytes, so 5000 scans add only 50000 bytes to the file.
  for (int i = 0; i < scans; ++i) b.insert(b.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0, 0});
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// A few bytes per scan would make a decode of thousands of passes over a
// large picture: the scans are counted first and too many refused, at once.
TEST(Picture, JpegsOfTooManyScansAreRefusedBeforeDecoding) {
  struct Case {
    int side, scans;
  } cases[] = {{8192, 5000}, {8192, 65}, {8192, 20}, {64, 65}};
  // Every case is refused with a text naming scans, well under 5 s, so none is decoded pass by
  // pass.
  for (const Case& c : cases) {
    Texture picture;
    std::wstring error;
    // GetTickCount64 counts milliseconds; 5000 bounds the refusal.
    ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(LoadPicture(ProgressiveJpeg(c.side, c.scans), picture, error));
    EXPECT_LT(GetTickCount64() - start, 5000u) << c.side << " " << c.scans;
    EXPECT_NE(error.find(L"scans"), std::wstring::npos) << testing::PrintToString(error);
  }
}

// Local fetches report progress, keep to the size cap and to a callback returning false, fail on
// missing files and unknown schemes, and accept file: URLs with escapes or a localhost host;
// ResourcesBeside serves only names below the scene's folder.
TEST(Fetch, FilesAndConfinedResources) {
  ScratchFolder folder;
  std::wstring scene = folder.Write(L"models\\scene.gltf", "scene");
  folder.Write(L"models\\sub dir\\a.bin", "inside");
  folder.Write(L"secret.txt", "outside");

  std::vector<uint8_t> out;
  std::wstring error;
  std::vector<uint64_t> seen;
  // Progress reports a total of 5, the bytes of "scene"; the last argument is the size cap.
  ASSERT_TRUE(FetchLocation(scene, out, error, [&](uint64_t done, uint64_t total) { seen.push_back(total); return true; }, 100));
  EXPECT_EQ(out, Bytes("scene"));
  EXPECT_EQ(seen, std::vector<uint64_t>{5});
  // A cap of 4 is below the 5-byte file.
  EXPECT_FALSE(FetchLocation(scene, out, error, nullptr, 4));  // over the cap
  // A progress callback returning false ends the fetch as a failure.
  EXPECT_FALSE(FetchLocation(scene, out, error, [](uint64_t, uint64_t) { return false; }, 100));
  EXPECT_FALSE(FetchLocation(folder.Path(L"none.gltf"), out, error, nullptr, 100));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(FetchLocation(L"ftp://example.org/a.gltf", out, error, nullptr, 100));

  // A file: URL with escapes.
  std::wstring url = L"file:///" + folder.Path(L"models/sub%20dir/a.bin");
  ASSERT_TRUE(FetchLocation(url, out, error, nullptr, 100)) << error.c_str();
  EXPECT_EQ(out, Bytes("inside"));
  ASSERT_TRUE(FetchLocation(L"file://localhost/" + folder.Path(L"models/scene.gltf"), out, error, nullptr, 100)) << error.c_str();

  // The same answers hold whether the scene was named by path or by file: URL.
  for (const std::wstring& location : {scene, L"file:///" + folder.Path(L"models/scene.gltf")}) {
    ResourceReader beside = ResourcesBeside(location, 100);
    ASSERT_TRUE(beside("sub dir/a.bin", out));
    EXPECT_EQ(out, Bytes("inside"));
    // A ./ prefix and a backslash separator still lead inside.
    ASSERT_TRUE(beside("./sub dir\\a.bin", out));
    std::string secret = std::string(folder.path().begin(), folder.path().end()) + "secret.txt";
    // Refused: climbing out with .., the absolute path of a file outside, rooted and UNC paths,
    // URLs of any scheme, a drive-relative path and an empty name.
    for (const std::string& refused : {std::string("../secret.txt"), std::string("sub dir/../../secret.txt"), secret,
                                       std::string("/secret.txt"), std::string("\\\\server\\share\\x"),
                                       std::string("file:///C:/secret.txt"), std::string("http://example.org/x"),
                                       std::string("C:secret.txt"), std::string("")})
      EXPECT_FALSE(beside(refused, out)) << refused;
  }
}

// Links beside a local scene are not followed, wherever they point: "out"
// leads out of the scene's folder, "loop" back into it.
TEST(Fetch, ResourcesReachedThroughALinkAreRefused) {
  ScratchFolder folder;
  ASSERT_TRUE(PlaceFromPool(L"tree", folder.Path(L"models")));
  std::wstring scene = folder.Write(L"models\\scene.gltf", "scene");
  folder.Write(L"models\\a.bin", "inside");
  folder.Write(L"outside\\keep.bin", "outside");
  std::vector<uint8_t> out;
  std::wstring error;
  // A direct fetch through the link succeeds, so the refusals below come from the reader, not from
  // a broken link.
  ASSERT_TRUE(FetchLocation(folder.Path(L"models\\out\\keep.bin"), out, error, nullptr, 100));  // the link works
  for (const std::wstring& location : {scene, L"file:///" + folder.Path(L"models/scene.gltf")}) {
    ResourceReader beside = ResourcesBeside(location, 100);
    ASSERT_TRUE(beside("a.bin", out));
    EXPECT_EQ(out, Bytes("inside"));
    for (const char* refused : {"out/keep.bin", "loop/a.bin", "loop\\loop\\a.bin"}) EXPECT_FALSE(beside(refused, out)) << refused;
  }
  // The scene's own folder reached through a link is the scene's folder.
  ResourceReader throughLink = ResourcesBeside(folder.Path(L"models\\loop\\scene.gltf"), 100);
  ASSERT_TRUE(throughLink("a.bin", out));
}

// Windows opens these as devices in any folder: a scene may not name them.
TEST(Fetch, DeviceNamesAreRefusedAsResources) {
  ScratchFolder folder;
  std::wstring scene = folder.Write(L"scene.obj", "scene");
  ResourceReader beside = ResourcesBeside(scene, 100);
  std::vector<uint8_t> out;
  // Each device name, in any case, with extensions or with a space before the dot, is refused at
  // the top and in a sub-folder, and IsDeviceName agrees.
  for (std::string name : {"CON", "NUL", "COM1", "LPT1", "AUX", "PRN", "CONIN$", "CONOUT$", "nul", "Com9", "lpt3.txt",
                           "aux.bin", "NUL.tar.gz", "prn .obj", "conout$.log"}) {
    EXPECT_FALSE(beside(name, out)) << name;
    EXPECT_FALSE(beside("sub/" + name, out)) << name;
    EXPECT_TRUE(IsDeviceName(std::wstring(name.begin(), name.end()))) << name;
  }
  // Passed as UTF-8 bytes; the reader refuses it although IsDeviceName is not asked.
  EXPECT_FALSE(beside("COM\xc2\xb9", out));  // COM with a superscript one
  // Near misses: longer names, COM0 and COM10 outside 1 to 9, a bare LPT, and device names only as
  // extension or with extra characters.
  for (const wchar_t* name : {L"CONSOLE", L"COM0", L"COM10", L"LPT", L"nul_", L"a.nul", L"auxiliary.bin", L"CON$"})
    EXPECT_FALSE(IsDeviceName(name)) << testing::PrintToString(std::wstring(name));
}

namespace {
// Reads the test web server's state file and takes the number after "http=" as its port. Returns
// an empty string when the file cannot be read, which the tests report as the server not running.
std::wstring FaultServer() {
  std::wstring state = L"Z:" TESSARY_FAULT_SERVER L"/ports";
  for (wchar_t& c : state)
    if (c == L'/') c = L'\\';
  std::vector<uint8_t> ports;
  std::wstring error;
  if (!FetchLocation(state, ports, error, nullptr, 1000)) return L"";
  std::string text(ports.begin(), ports.end());
  int port = atoi(text.c_str() + text.find("http=") + 5);
  return L"http://127.0.0.1:" + std::to_wstring(port) + L"/";
}
}  // namespace

TEST(Fetch, HttpWithProgressStatusAndCaps) {
  std::wstring base = FaultServer();
  ASSERT_FALSE(base.empty()) << "the fault server is not running";
  std::wstring error;

  std::vector<uint8_t> out;
  uint64_t lastDone = 0, lastTotal = 0;
  int calls = 0;
  // Progress must come more than once and end at done = total = 300000.
  ASSERT_TRUE(FetchLocation(base + L"file/300000", out, error, [&](uint64_t done, uint64_t total) {
    ++calls;
    lastDone = done;
    lastTotal = total;
    return true;
  }, 1 << 20)) << error.c_str();
  ASSERT_EQ(out.size(), 300000u);
  EXPECT_EQ(out[1], uint8_t(10));
  EXPECT_GT(calls, 1);
  EXPECT_EQ(lastDone, 300000u);
  EXPECT_EQ(lastTotal, 300000u);

  // An HTTP error fails with its status in the text.
  EXPECT_FALSE(FetchLocation(base + L"status/404", out, error, nullptr, 1 << 20));
  EXPECT_NE(error.find(L"404"), std::wstring::npos);
  EXPECT_FALSE(FetchLocation(base + L"status/500", out, error, nullptr, 1 << 20));
  // A declared length over the cap, a body without end and a body shorter than declared each fail.
  EXPECT_FALSE(FetchLocation(base + L"lies", out, error, nullptr, 1 << 20));  // claims 4 GB
  EXPECT_FALSE(FetchLocation(base + L"endless", out, error, nullptr, 1 << 20));
  EXPECT_FALSE(FetchLocation(base + L"short/100000", out, error, nullptr, 1 << 20));
  EXPECT_FALSE(FetchLocation(base + L"file/300000", out, error, [](uint64_t, uint64_t) { return false; }, 1 << 20));

  // Resources beside a URL stay below its folder.
  ResourceReader beside = ResourcesBeside(base + L"file/scene.gltf?v=1", 1 << 20);
  ASSERT_TRUE(beside("1000", out));
  EXPECT_EQ(out.size(), 1000u);
  EXPECT_FALSE(beside("../status/200", out));
  EXPECT_FALSE(beside("http://127.0.0.1/x", out));
}

// A server that stalls anywhere gets no more time than the deadlines give,
// and the text says which passed; a cancel from another thread ends a fetch
// that waits on a silent server at once. The bounds are generous: what they
// catch is a fetch that waits on the system for ever.
TEST(Fetch, DeadlinesAndCancelEndEveryStall) {
  std::wstring base = FaultServer();
  ASSERT_FALSE(base.empty()) << "the fault server is not running";
  struct Case {
    const wchar_t* path;
    // As the messages show, the three fields bound, in milliseconds, the wait for an answer, a
    // silence while receiving and the whole fetch; the cancel cases keep the defaults and depend
    // on the cancel.
    FetchDeadlines deadlines;
    bool cancel;
    const wchar_t* says;
  } cases[] = {
      {L"stall", {1000, 60000, 60000}, false, L"did not answer within 1 s"},
      {L"stall-headers/1000000", {60000, 1000, 60000}, false, L"sent nothing for 1 s"},
      {L"trickle/1", {60000, 5000, 2000}, false, L"took longer than 2 s"},
      {L"stall", {}, true, L"cancelled"},
      {L"stall-headers/1000000", {}, true, L"cancelled"},
  };
  for (const Case& c : cases) {
    FetchCancel cancel;
    // Whenever the cancel comes, before the fetch or while it waits, the
    // fetch ends the same way.
    std::thread canceller([&] {
      if (c.cancel) {
        Sleep(300);
        cancel.Cancel();
      }
    });
    std::vector<uint8_t> out;
    std::wstring error;
    ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(FetchLocation(base + c.path, out, error, nullptr, 1 << 20, &cancel, c.deadlines));
    ULONGLONG took = GetTickCount64() - start;
    // Joined before the checks so the thread never outlives this case's cancel object.
    canceller.join();
    EXPECT_NE(error.find(c.says), std::wstring::npos) << testing::PrintToString(error);
    // 15 s covers the 1 and 2 s deadlines with a wide margin.
    EXPECT_LT(took, 15000u) << testing::PrintToString(std::wstring(c.path));
  }
}

// A scene over http that names one file thousands of times asks for it
// once; one naming thousands of files asks for no more than a scene may name.
TEST(Fetch, EachResourceOfASceneIsReadOnceAndTheirNumberCapped) {
  std::wstring base = FaultServer();
  ASSERT_FALSE(base.empty()) << "the fault server is not running";
  struct Case {
    const wchar_t* scene;
    const wchar_t* counted;  // the start of the names counted
    long long requests;
    bool leftOut;
  } cases[] = {
      {L"mtllib.obj", L"same.mtl", 1, false},
      {L"images.gltf", L"same.png", 1, false},
      // The .mtl is one of the files the scene names.
      {L"pictures.obj", L"pic-", (long long)kMaxSceneResources - 1, true},
  };
  for (const Case& c : cases) {
    // A folder unique to this process and moment, so the server's request counts start from zero
    // for each case.
    std::wstring folder = L"scene/" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L"/";
    std::wstring url = base + folder + c.scene;
    std::vector<uint8_t> bytes;
    std::wstring error;
    ASSERT_TRUE(FetchLocation(url, bytes, error, nullptr, 1 << 20)) << error.c_str();
    LoadResult r = LoadScene(bytes, url, ResourcesBeside(url, 1 << 20));
    std::vector<uint8_t> count;
    // The server reports how many requests it got for names in that folder starting with counted.
    ASSERT_TRUE(FetchLocation(base + L"scene-requests/" + folder + c.counted, count, error, nullptr, 100));
    EXPECT_EQ(atoll(std::string(count.begin(), count.end()).c_str()), c.requests) << c.scene;
    // leftOut names the resources not read once the cap was reached.
    EXPECT_EQ(!r.leftOut.empty(), c.leftOut) << c.scene;
    if (c.leftOut) {
      EXPECT_NE(r.leftOut.find(L"pic-"), std::wstring::npos) << r.leftOut.c_str();
    }
  }
}

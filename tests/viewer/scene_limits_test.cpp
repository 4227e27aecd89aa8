// The loader's limits and refusals on files made here: one memory budget per
// scene, refused while reading; pictures named many times decoded once;
// scenes that would show nothing; and the texts the user reads.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/scene_bytes.h"
#include "viewer/scene_io/markups.h"
#include "viewer/scene_io/scene_loader.h"

namespace {

using test_bytes::Base64;
using test_bytes::Raw;

// A glTF of one mesh whose positions are given (three floats each, drawn
// as triangles in order); extra goes into the top object, node into the node.
std::string Gltf(const std::string& positions, const std::string& node = "", const std::string& extra = "",
                 const std::string& primitive = "") {
  size_t count = positions.size() / 12;
  return R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(positions.size()) +
         R"(,"uri":"data:application/octet-stream;base64,)" + Base64(positions) +
         R"("}],"bufferViews":[{"buffer":0,"byteLength":)" + std::to_string(positions.size()) +
         R"(}],"accessors":[{"bufferView":0,"componentType":5126,"count":)" + std::to_string(count) +
         R"(,"type":"VEC3"}],"meshes":[{"primitives":[{"attributes":{"POSITION":0})" + primitive +
         R"(}]}],"nodes":[{"mesh":0)" + node + R"(}],"scenes":[{"nodes":[0]}])" + extra + "}";
}

std::string Triangle() { return Raw<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}); }

// A 24-bit BMP of w x h in one colour.
std::string Bmp(int w, int h) {
  int stride = (w * 3 + 3) / 4 * 4;
  std::string s = "BM" + Raw<uint32_t>({uint32_t(54 + stride * h), 0, 54, 40, uint32_t(w), uint32_t(h)}) +
                  Raw<uint16_t>({1, 24}) + Raw<uint32_t>({0, 0, 0, 0, 0, 0});
  s.append(size_t(stride) * size_t(h), '\x40');
  return s;
}

struct Loaded {
  LoadResult result;
  std::vector<std::string> asked;  // the resources the load asked for, in order
};

Loaded Load(const std::string& content, const std::wstring& name, const std::map<std::string, std::string>& files = {},
            const LoadLimits& limits = {}) {
  Loaded out;
  ResourceReader reader = [&](const std::string& uri, std::vector<uint8_t>& bytes) {
    out.asked.push_back(uri);
    auto found = files.find(uri);
    if (found == files.end()) return false;
    bytes.assign(found->second.begin(), found->second.end());
    return true;
  };
  out.result = LoadScene(std::vector<uint8_t>(content.begin(), content.end()), name, reader, limits);
  return out;
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

LoadLimits Budget(uint64_t megabytes) {
  LoadLimits limits;
  limits.maxMemoryBytes = megabytes << 20;
  return limits;
}

// Files far larger in memory than on disk are refused by the one budget of
// the scene, in words that give the limit, and while they are read (the
// groups file's lines alternate, so which of its groups or faces meets the
// limit first depends on the sizes of the build's records): the
// material file named at the end of the many-groups file is never asked for.
TEST(ViewerSceneBudget, HostileScenesAreRefusedWhileReadWithTheLimit) {
  std::string groups = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (int i = 0; i < 300000; ++i) groups += "g a\nf 1 2 3\n";
  groups += "mtllib last.mtl\n";
  // A million triangles of three vertices: 12 MB of indices, 24 MB as read.
  std::string indices;
  for (int i = 0; i < 1000000; ++i) indices += Raw<uint32_t>({0, 1, 2});
  std::string manyTriangles =
      R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(36 + indices.size()) +
      R"(,"uri":"big.bin"}],"bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":)" +
      std::to_string(indices.size()) +
      R"(}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
      R"({"bufferView":1,"componentType":5125,"count":3000000,"type":"SCALAR"}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
  std::string chain = R"({"asset":{"version":"2.0"},"nodes":[)";
  for (int i = 0; i < 300; ++i) chain += (i ? "," : "") + std::string(R"({"children":[)") + std::to_string(i + 1) + "]}";
  chain += R"(,{}],"scenes":[{"nodes":[0]}]})";
  struct Case {
    const char* what;
    std::string content;
    const wchar_t* name;
    std::map<std::string, std::string> files;
    LoadLimits limits;
    std::vector<const wchar_t*> mentions;
  } cases[] = {
      {"300 000 groups", groups, L"groups.obj", {}, {}, {L"256 MB", L"most a scene may use", L"the file has too many"}},
      {"a million triangles", manyTriangles, L"many.gltf", {{"big.bin", Triangle() + indices}}, Budget(40),
       {L"40 MB", L"mesh 0, part 0"}},
      {"300 nodes deep", chain, L"chain.gltf", {}, {}, {L"deeper than 256"}},
  };
  for (const Case& c : cases) {
    Loaded l = Load(c.content, c.name, c.files, c.limits);
    EXPECT_FALSE(l.result.scene) << c.what;
    for (const wchar_t* part : c.mentions)
      EXPECT_NE(l.result.error.find(part), std::wstring::npos) << c.what << ": " << Narrow(l.result.error);
    EXPECT_LE(l.result.peakBytes, c.limits.maxMemoryBytes) << c.what;
    for (const std::string& uri : l.asked) EXPECT_NE(uri, "last.mtl") << c.what << ": read to its end";
  }
  // A real scene of some size opens within the default budget, which counts it.
  std::string sound = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (int i = 0; i < 2000; ++i) sound += "g part\nf 1 2 3\n";
  Loaded l = Load(sound, L"sound.obj");
  ASSERT_TRUE(l.result.scene) << Narrow(l.result.error);
  EXPECT_GT(l.result.peakBytes, sound.size());
}

// One picture named by many images, by file name and as the same bytes in a
// data URI, is decoded once and shared: fifty decodes of 1 MB each would not
// fit a 16 MB budget, one does.
TEST(ViewerSceneBudget, APictureNamedManyTimesIsDecodedOnce) {
  std::string picture = Bmp(512, 512);
  std::string images, textures, materials, primitives;
  for (int i = 0; i < 50; ++i) {
    std::string sep = i ? "," : "";
    images += sep + (i == 49 ? R"({"uri":"data:image/bmp;base64,)" + Base64(picture) + R"("})" : R"({"uri":"p.bmp"})");
    textures += sep + R"({"source":)" + std::to_string(i) + "}";
    materials += sep + R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":)" + std::to_string(i) + "}}}";
  }
  std::string gltf = Gltf(Triangle(), "", R"(,"images":[)" + images + R"(],"textures":[)" + textures +
                                               R"(],"materials":[)" + materials + "]",
                          R"(,"material":0)");
  Loaded l = Load(gltf, L"shared.gltf", {{"p.bmp", picture}}, Budget(16));
  ASSERT_TRUE(l.result.scene) << Narrow(l.result.error);
  const Scene& scene = *l.result.scene;
  ASSERT_EQ(scene.textures.size(), 1u);
  EXPECT_EQ(scene.textures[0].width, 512);
  ASSERT_EQ(scene.materials.size(), 50u);
  for (const Material& m : scene.materials) EXPECT_EQ(m.texture, 0);
  EXPECT_LT(l.result.peakBytes, 16u << 20);
}

// A file that would open to an empty or invisible view is refused with the
// reason; flat models and scales that keep an area still open.
TEST(ViewerSceneBudget, ScenesThatShowNothingAreRefused) {
  std::string point = Raw<float>({2, 2, 2, 2, 2, 2, 2, 2, 2});
  struct Case {
    const char* what;
    std::string content;
    const wchar_t* name;
    const wchar_t* mentions;  // null: it opens
  } cases[] = {
      {"no meshes", R"({"asset":{"version":"2.0"},"nodes":[{"name":"empty"}],"scenes":[{"nodes":[0]}]})", L"a.gltf",
       L"nothing to draw"},
      {"points only", Gltf(Triangle(), "", "", R"(,"mode":0)"), L"a.gltf", L"nothing to draw"},
      {"all corners in one place", Gltf(point), L"a.gltf", L"no"},
      {"scale 0", Gltf(Triangle(), R"(,"scale":[0,0,0])"), L"a.gltf", L"scale of 0"},
      {"scale beyond any size", Gltf(Raw<float>({0, 0, 0, 1e30f, 0, 0, 0, 1e30f, 0}), R"(,"scale":[1e300,1e300,1e300])"),
       L"a.gltf", L"finite"},
      {"obj of one point", "v 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\n", L"a.obj", L"area"},
      {"flattened along its normal", Gltf(Triangle(), R"(,"scale":[1,1,0])"), L"a.gltf", nullptr},
      {"tiny", Gltf(Raw<float>({0, 0, 0, 1e-6f, 0, 0, 0, 1e-6f, 0})), L"a.gltf", nullptr},
  };
  for (const Case& c : cases) {
    Loaded l = Load(c.content, c.name);
    if (!c.mentions) {
      EXPECT_TRUE(l.result.scene) << c.what << ": " << Narrow(l.result.error);
      continue;
    }
    EXPECT_FALSE(l.result.scene) << c.what;
    EXPECT_NE(l.result.error.find(c.mentions), std::wstring::npos) << c.what << ": " << Narrow(l.result.error);
  }
}

TEST(ViewerSceneMessages, RefusalsNameWhatTheViewerOpensAndTheVersion) {
  struct Case {
    const char* what;
    std::string content;
    const wchar_t* name;
    std::vector<const wchar_t*> mentions;
  } cases[] = {
      {"another kind", "solid x", L"a.stl", {L".gltf", L".obj", L"PNG", L"JPEG", L"BMP", L"GIF", L"pictures"}},
      {"glTF 1 by number", R"({"asset":{"version":1.0},"nodes":{"a":{}}})", L"a.gltf", {L"only glTF 2"}},
      {"glTF 1 without asset", R"({"nodes":{"a":{"meshes":["m"]}},"meshes":{"m":{"primitives":[]}}})", L"a.gltf",
       {L"only glTF 2"}},
      {"glTF 1 with its lists by name", R"({"asset":{"version":"1.0"},"nodes":{"a":{}},"scene":"s"})", L"a.gltf",
       {L"\"1.0\"", L"only glTF 2"}},
  };
  for (const Case& c : cases) {
    Loaded l = Load(c.content, c.name);
    EXPECT_FALSE(l.result.scene) << c.what;
    for (const wchar_t* part : c.mentions)
      EXPECT_NE(l.result.error.find(part), std::wstring::npos) << c.what << ": " << Narrow(l.result.error);
  }
}

TEST(ViewerSceneMessages, MarkupsVersionsAndSizesAsTheFileWritesThem) {
  std::vector<MarkupRecord> out;
  std::wstring error;
  for (auto [version, shown] : {std::pair{"2", L"version 2;"}, {"1.5", L"version 1.5;"}, {"20e1", L"version 200;"}}) {
    EXPECT_FALSE(ParseMarkups(std::string(R"({"version":)") + version + R"(,"markups":[]})", out, error));
    EXPECT_NE(error.find(shown), std::wstring::npos) << Narrow(error);
    EXPECT_EQ(error.find(L".000000"), std::wstring::npos) << Narrow(error);
  }
  // One limit for markups however they come, and the refusal gives it.
  std::string padded = R"({"version":1,"markups":[]})" + std::string(kMaxMarkupsBytes, ' ');
  EXPECT_FALSE(ParseMarkups(padded, out, error));
  EXPECT_NE(error.find(L"16 MB"), std::wstring::npos) << Narrow(error);
  EXPECT_TRUE(ParseMarkups(padded.substr(0, kMaxMarkupsBytes), out, error)) << Narrow(error);
}

}  // namespace

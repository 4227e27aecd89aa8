// Wavefront OBJ with its .mtl materials into a Scene: one node and one mesh
// per object or group, one part per material. The third-party parser keeps
// indices unchecked; each is checked here before use.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <map>
#include <set>
#include <streambuf>

#include <tiny_obj_loader.h>

#include "viewer/scene_io/loader_internal.h"
#include "viewer/scene_io/utf8.h"

namespace {
// What the parser and the scene hold for each kind of line, counted from the
// text before the parser runs, so that a file of many small groups or faces
// is refused before it costs their memory. The parser keeps each face in a
// list of its own while it reads a group, then copies it into the group's
// arrays, and copies the whole group once more when the group ends.
constexpr uint64_t kParserPerVertex = 6 * sizeof(float) * kGrowth;  // position, and the colour a line may add
constexpr uint64_t kParserPerNormal = 3 * sizeof(float) * kGrowth;
constexpr uint64_t kParserPerTexcoord = 2 * sizeof(float) * kGrowth;
// The face's record and its corner block in the list, its corner count,
// material and smoothing group in the group's arrays and their copy.
constexpr uint64_t kParserPerFace = 4 * sizeof(void*) * kGrowth + kHeapBlock + (1 + 4 + 4) * (kGrowth + 1);
// A corner's index record in the face's block, in the group's array and in
// its copy.
constexpr uint64_t kParserPerCorner = 3 * sizeof(int) * (1 + kGrowth + 1);
// The scene's share of a face: the indices of its triangles.
constexpr uint64_t kScenePerTriangle = 3 * sizeof(uint32_t) * kGrowth;
// One vertex of the scene: position, normal, uv, and its entry in the map
// that joins equal corners (freed after its group).
constexpr uint64_t kScenePerVertex = 8 * sizeof(float) * kGrowth;
constexpr uint64_t kCornerMapEntry = kMapEntry + sizeof(int) * 4;
// A part (one material of a group): its record, its corner map and the
// blocks of its four arrays.
constexpr uint64_t kScenePerPart = (sizeof(Primitive) + sizeof(std::map<int, int>)) * kGrowth + kMapEntry + 4 * kHeapBlock;

// Hands the parser a text a piece at a time, and ends it early when the load
// is cancelled: the parser has no cancel of its own. A piece is some
// thousands of lines.
class CancellableText : public std::streambuf {
 public:
  CancellableText(const std::string& text, const CancelFlag& cancel) : text_(text), cancel_(cancel) {}

 protected:
  int_type underflow() override {
    if (at_ >= text_.size() || cancel_.set()) return traits_type::eof();
    char* start = const_cast<char*>(text_.data());
    size_t n = std::min(kPiece, text_.size() - at_);
    setg(start, start + at_, start + at_ + n);
    at_ += n;
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  const std::string& text_;
  const CancelFlag& cancel_;
  size_t at_ = 0;
};

// .mtl files come through the scene's resource reader, so they stay inside
// the scene's place and within the limits. Each is read once, however often
// the scene names it.
class MtlReader : public tinyobj::MaterialReader {
 public:
  MtlReader(const ResourceReader& resources, const LoadLimits& limits, LoadBudget& budget, const CancelFlag& cancel)
      : resources_(resources), limits_(limits), budget_(budget), cancel_(cancel) {}
  bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                  std::map<std::string, int>* matMap, std::string* warn, std::string* err) override {
    if (!read_.insert(name).second) return true;  // its materials are there already
    std::vector<uint8_t> bytes;
    if (!resources_ || !resources_(name, bytes)) {
      if (warn) *warn += "missing material file\n";
      return false;  // the parser goes on without those materials
    }
    // The text twice (here and as the parser's lines), and each material the
    // parser makes, with its entry by name, and ours.
    uint64_t named = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
      if ((i == 0 || bytes[i - 1] == '\n') && bytes.size() - i > 6 && memcmp(&bytes[i], "newmtl", 6) == 0) ++named;
    if (bytes.size() > limits_.maxFileBytes || !budget_.Take(bytes.size(), 2) ||
        !budget_.Take(named, (sizeof(tinyobj::material_t) + sizeof(Material)) * kGrowth + kMapEntry + 32)) {
      overBudget_ = true;
      if (warn) *warn += "material file too large\n";
      return false;
    }
    std::string text(bytes.begin(), bytes.end());
    CancellableText buffer(text, cancel_);
    std::istream in(&buffer);
    tinyobj::LoadMtl(matMap, materials, &in, warn, err);
    return true;
  }
  bool overBudget() const { return overBudget_; }

 private:
  bool overBudget_ = false;
  const ResourceReader& resources_;
  const LoadLimits& limits_;
  LoadBudget& budget_;
  const CancelFlag& cancel_;
  std::set<std::string> read_;
};

struct CornerKey {
  int v, n, t;
  bool operator==(const CornerKey& o) const { return v == o.v && n == o.n && t == o.t; }
};
// Ordered, not hashed: a file crafted for hash collisions must not make
// opening quadratic.
bool operator<(const CornerKey& a, const CornerKey& b) {
  return a.v != b.v ? a.v < b.v : a.n != b.n ? a.n < b.n : a.t < b.t;
}

// Text in UTF-16 (with its byte order mark) as UTF-8; other text as it is.
std::string ObjText(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 2 || !((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
    return std::string(bytes.begin(), bytes.end());
  bool little = bytes[0] == 0xFF;
  std::wstring wide;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    wide.push_back(wchar_t(little ? bytes[i] | (bytes[i + 1] << 8) : (bytes[i] << 8) | bytes[i + 1]));
  if (sizeof(wchar_t) == 4) {  // pairs of UTF-16 halves into code points
    std::wstring joined;
    for (size_t i = 0; i < wide.size(); ++i) {
      uint32_t c = uint32_t(wide[i]);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && uint32_t(wide[i + 1]) >= 0xDC00 && uint32_t(wide[i + 1]) <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(wide[i + 1]) - 0xDC00);
        ++i;
      }
      joined.push_back(wchar_t(c));
    }
    wide = joined;
  }
  return Utf8FromWide(wide);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether text[p, end) begins with a decimal number; the parser reads one
// that does not ("nan", "inf", words) as 0 without a word.
bool StartsWithNumber(const std::string& text, size_t p, size_t end) {
  if (p < end && (text[p] == '+' || text[p] == '-')) ++p;
  if (p < end && text[p] == '.') ++p;
  return p < end && IsDigit(text[p]);
}

// Readies the text for the parser. It reads face indices into int without a
// range check, so one past that range would wrap to some other vertex: such
// faces are refused. Skin weight lines, which the viewer does not use, are
// turned into comments: the parser converts their numbers to int unchecked.
// Takes from the budget what the parser and the scene will hold for each line
// (see above), and refuses at the first line that would go past it.
bool PrepareObjText(std::string& text, std::wstring& error, CancelFlag& cancel, LoadBudget& budget) {
  size_t line = 1;
  auto take = [&](uint64_t bytes, const wchar_t* what) {
    if (budget.Take(bytes)) return true;
    error = budget.TooMuch(L"the file has too many " + std::wstring(what) + L" (line " + std::to_wstring(line) + L")");
    return false;
  };
  // The group that the first faces go to, when no "g" or "o" line comes first.
  if (!take(sizeof(tinyobj::shape_t) * kGrowth + 4 * kHeapBlock + sizeof(Mesh) * kGrowth + kScenePerPart +
                SceneNodeCost(0),
            L"groups"))
    return false;
  for (size_t i = 0; i < text.size();) {
    if (cancel.Tick()) {
      error = kLoadCancelled;
      return false;
    }
    size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    size_t p = i;
    while (p < end && (text[p] == ' ' || text[p] == '\t')) ++p;
    auto startsWith = [&](const char* word) {
      size_t n = strlen(word);
      return end - p > n && text.compare(p, n, word) == 0 && (text[p + n] == ' ' || text[p + n] == '\t');
    };
    if (startsWith("vw")) text[p] = '#';
    if ((startsWith("v") && !take(kParserPerVertex, L"vertices")) || (startsWith("vn") && !take(kParserPerNormal, L"normals")) ||
        (startsWith("vt") && !take(kParserPerTexcoord, L"texture coordinates")))
      return false;
    if (startsWith("g") || startsWith("o")) {
      // The parser's group with its four arrays and name; the scene's mesh,
      // its first part and its node, with the name as wide text.
      size_t name = end - p;
      uint64_t names = name > 15 ? (name + 1) * (1 + sizeof(wchar_t)) + 2 * kHeapBlock : 0;
      if (!take(sizeof(tinyobj::shape_t) * kGrowth + 4 * kHeapBlock + sizeof(Mesh) * kGrowth + kScenePerPart +
                    SceneNodeCost(0) + names,
                L"groups"))
        return false;
    }
    if (startsWith("usemtl") && !take(kScenePerPart, L"materials")) return false;
    if (startsWith("f") || startsWith("l") || startsWith("p")) {
      uint64_t corners = 0;
      for (size_t k = p + 1; k < end && text[k] != '#';) {
        while (k < end && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r')) ++k;
        if (k >= end || text[k] == '#') break;
        ++corners;
        while (k < end && text[k] != ' ' && text[k] != '\t' && text[k] != '\r') ++k;
      }
      uint64_t triangles = startsWith("f") && corners > 2 ? corners - 2 : 0;
      if (!take(kParserPerFace + corners * kParserPerCorner + triangles * kScenePerTriangle, L"faces")) return false;
    }
    if (startsWith("v") || startsWith("vn") || startsWith("vt")) {
      for (size_t k = text.find_first_of(" \t", p); k < end && text[k] != '#';) {
        size_t stop = std::min(text.find_first_of(" \t\r#", k), end);
        if (stop > k && !StartsWithNumber(text, k, stop)) {
          error = L"Line " + std::to_wstring(line) + L" of the file holds \"" + WideFromUtf8(text.substr(k, std::min<size_t>(stop - k, 40))) +
                  L"\" where a number belongs.";
          return false;
        }
        k = stop < end && text[stop] != '#' ? stop + 1 : stop;
      }
    }
    if (startsWith("f")) {
      for (size_t k = p + 1; k < end;) {
        if (text[k] < '0' || text[k] > '9') {
          ++k;
          continue;
        }
        uint64_t value = 0;
        while (k < end && text[k] >= '0' && text[k] <= '9') {
          value = std::min<uint64_t>(value * 10 + uint64_t(text[k] - '0'), 1ull << 40);
          ++k;
        }
        if (value > 0x7FFFFFFF) {
          error = L"Line " + std::to_wstring(line) + L" of the file names a vertex number that is too large.";
          return false;
        }
      }
    }
    i = end + 1;
    ++line;
  }
  return true;
}

bool Finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
}  // namespace

LoadResult LoadObj(const std::vector<uint8_t>& bytes, const ResourceReader& resources, const LoadLimits& limits,
                   LoadBudget& budget, CancelFlag& cancel) {
  LoadResult result;
  // The text once more while parsing (as UTF-8, which the stream reads in place).
  if (!budget.Take(bytes.size() + kHeapBlock)) {
    result.error = budget.TooMuch(L"the file alone is too large");
    return result;
  }
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  {
    std::string text = ObjText(bytes);
    if (!PrepareObjText(text, result.error, cancel, budget)) return result;
    CancellableText buffer(text, cancel);
    std::istream in(&buffer);
    MtlReader mtl(resources, limits, budget, cancel);
    // Our own fan triangulation below: the parser's reads vertices by
    // unchecked indices.
    bool parsed = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &mtl, false, false);
    if (cancel.set()) {
      result.error = kLoadCancelled;
      return result;
    }
    if (mtl.overBudget()) {
      result.error = budget.TooMuch(L"its material files are too large");
      return result;
    }
    if (!parsed) {
      std::string line = err.substr(0, std::min(err.find('\n'), size_t(300)));
      result.error = L"The file is not a valid OBJ file" + (line.empty() ? L"" : L" (" + WideFromUtf8(line) + L")") + L".";
      return result;
    }
  }
  const size_t nv = attrib.vertices.size() / 3, nn = attrib.normals.size() / 3, nt = attrib.texcoords.size() / 2;

  auto scene = std::make_unique<Scene>();
  scene->unitInMetres = 1.0;  // OBJ names no unit
  // Materials: diffuse colour and diffuse texture, each picture decoded once.
  std::map<std::string, int> textureOf;
  for (const auto& m : materials) {
    Material out;
    for (int k = 0; k < 3; ++k) out.baseColor[size_t(k)] = std::isfinite(m.diffuse[k]) ? std::min(1.0f, std::max(0.0f, m.diffuse[k])) : 0.8f;
    out.baseColor[3] = std::isfinite(m.dissolve) ? std::min(1.0f, std::max(0.0f, m.dissolve)) : 1.0f;
    if (!m.diffuse_texname.empty()) {
      auto found = textureOf.find(m.diffuse_texname);
      if (found == textureOf.end()) {
        int index = -1;
        std::vector<uint8_t> picture;
        Texture t;
        std::wstring why;
        bool overBudget = false;
        if (resources && resources(m.diffuse_texname, picture) && picture.size() <= limits.maxFileBytes) {
          // The picture file's copy, while it is decoded.
          if (!budget.Take(picture.size() + kHeapBlock)) {
            result.error = budget.TooMuch(L"its pictures are too large");
            return result;
          }
          bool decoded = DecodeImage(picture.data(), picture.size(), limits.maxTexturePixels, t, why, &budget, &overBudget);
          budget.Give(picture.size() + kHeapBlock);
          if (overBudget) {
            result.error = why;
            return result;
          }
          if (decoded) {
            scene->textures.push_back(std::move(t));
            index = int(scene->textures.size() - 1);
          }
        }
        found = textureOf.emplace(m.diffuse_texname, index).first;
      }
      out.texture = found->second;
      // The texture shows its own colours: the diffuse colour of such
      // materials is usually left at black or grey.
      if (out.texture >= 0) out.baseColor = {1, 1, 1, out.baseColor[3]};
    }
    // OBJ has no single-sided materials, and its files' windings vary.
    out.doubleSided = true;
    scene->materials.push_back(out);
  }

  for (size_t s = 0; s < shapes.size(); ++s) {
    const tinyobj::mesh_t& in = shapes[s].mesh;
    Mesh mesh;
    mesh.name = WideFromUtf8(shapes[s].name);
    std::map<int, size_t> partOf;  // material id -> part
    std::vector<std::map<CornerKey, uint32_t>> cornerMaps;
    uint64_t mapBytes = 0;  // the corner maps' entries, given back after the group
    size_t at = 0;
    for (size_t f = 0; f < in.num_face_vertices.size(); ++f) {
      if (cancel.Tick()) {
        result.error = kLoadCancelled;
        return result;
      }
      size_t corners = in.num_face_vertices[f];
      if (corners > in.indices.size() - at) {
        result.error = L"The file's faces do not match their corner lists.";
        return result;
      }
      const tinyobj::index_t* face = &in.indices[at];
      at += corners;
      if (corners < 3) continue;
      int materialId = f < in.material_ids.size() ? in.material_ids[f] : -1;
      if (materialId < -1 || materialId >= int(scene->materials.size())) materialId = -1;
      auto part = partOf.find(materialId);
      if (part == partOf.end()) {
        part = partOf.emplace(materialId, mesh.primitives.size()).first;
        mesh.primitives.emplace_back();
        mesh.primitives.back().material = materialId;
        cornerMaps.emplace_back();
      }
      Primitive& p = mesh.primitives[part->second];
      auto& corner = cornerMaps[part->second];
      uint32_t ids[3] = {0, 0, 0};
      for (size_t c = 0; c < corners; ++c) {
        const tinyobj::index_t& k = face[c];
        if (k.vertex_index < 0 || size_t(k.vertex_index) >= nv || (k.normal_index >= 0 && size_t(k.normal_index) >= nn) ||
            (k.texcoord_index >= 0 && size_t(k.texcoord_index) >= nt) || k.normal_index < -1 || k.texcoord_index < -1) {
          result.error = L"Face " + std::to_wstring(f + 1) + (mesh.name.empty() ? L"" : L" of \"" + mesh.name + L"\"") +
                         L" names a vertex, normal or texture coordinate that does not exist.";
          return result;
        }
        CornerKey key{k.vertex_index, k.normal_index, k.texcoord_index};
        auto found = corner.find(key);
        uint32_t id;
        if (found != corner.end()) {
          id = found->second;
        } else {
          if (!budget.Take(kScenePerVertex + kCornerMapEntry)) {
            result.error = budget.TooMuch(L"the file has too many vertices (face " + std::to_wstring(f + 1) +
                                          (mesh.name.empty() ? L"" : L" of \"" + mesh.name + L"\"") + L")");
            return result;
          }
          mapBytes += kCornerMapEntry;
          id = uint32_t(p.positions.size());
          const float* v = &attrib.vertices[size_t(k.vertex_index) * 3];
          if (!Finite3(v)) {
            result.error = L"The file holds a vertex position that is not a finite number.";
            return result;
          }
          p.positions.push_back({v[0], v[1], v[2]});
          // A mix of corners with and without normals gets computed ones.
          if (k.normal_index >= 0) {
            const float* n = &attrib.normals[size_t(k.normal_index) * 3];
            p.normals.push_back({n[0], n[1], n[2]});
          }
          if (k.texcoord_index >= 0) {
            const float* t = &attrib.texcoords[size_t(k.texcoord_index) * 2];
            // OBJ counts v from the picture's bottom row; the scene, as glTF, from its top.
            p.uvs.push_back({t[0], 1.0f - t[1]});
          }
          corner.emplace(key, id);
        }
        // A polygon becomes a fan from its first corner.
        if (c == 0) ids[0] = id;
        else if (c == 1) ids[1] = id;
        else {
          ids[2] = id;  // counted with the face's line
          p.indices.insert(p.indices.end(), {ids[0], ids[1], ids[2]});
          ids[1] = id;
        }
      }
    }
    for (Primitive& p : mesh.primitives) {
      if (p.uvs.size() != p.positions.size()) p.uvs.clear();
      if (p.normals.size() != p.positions.size()) {
        p.normals.clear();
        ComputeSmoothNormals(p);
      }
    }
    cornerMaps.clear();
    budget.Give(mapBytes);
    if (mesh.primitives.empty()) continue;
    scene->meshes.push_back(std::move(mesh));
    w5_NODE* node = scene->AddNode(scene->root(), scene->meshes.back().name);
    node->mesh = int(scene->meshes.size() - 1);
  }
  if (scene->meshes.empty()) {
    result.error = L"The file holds nothing to draw: it has no faces.";
    return result;
  }
  result.scene = std::move(scene);
  return result;
}

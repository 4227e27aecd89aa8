// The JSON types of the glTF properties we read or that name other objects,
// checked before the third-party parser sees the text: it skips a property of
// the wrong type silently, which would open a different scene than the file
// describes.
#include <nlohmann/json.hpp>

#include "viewer/scene_io/loader_internal.h"
#include "viewer/scene_io/utf8.h"

namespace {
using Json = nlohmann::json;

// The kinds a property may be required to have; TextureInfo is checked as an object and its
// members against kTextureInfo, whatever the rule's inner list says.
enum class Kind { Uint, Number, Bool, String, Object, UintArray, NumberArray, StringArray, ObjectArray, TextureInfo };
// One property and the JSON type it must have: a property that is absent passes, and properties
// not named in any list are not looked at.
struct Rule {
  const char* name;
  Kind kind;
  // A wrong length gets its own message, e.g. "translation": [1, 2] reads "must be a list of
  // numbers of 3".
  size_t count = 0;                  // for number arrays: the exact length, or 0 for any
  // With inner set, a matching object is pushed onto CheckTree's stack and its members are checked
  // against these rules; without it, only the value's own type is checked.
  const std::vector<Rule>* inner = nullptr;  // for objects and arrays of objects
};
using Rules = std::vector<Rule>;

// Extensions whose absence would draw the scene wrongly; a file that requires
// another one is refused with its name.
const char* const kSupportedRequired[] = {"KHR_mesh_quantization", "KHR_texture_transform", "KHR_materials_unlit"};

const Rules kTextureTransform = {{"offset", Kind::NumberArray, 2}, {"rotation", Kind::Number},
                                 {"scale", Kind::NumberArray, 2}, {"texCoord", Kind::Uint}};
const Rules kTextureExtensions = {{"KHR_texture_transform", Kind::Object, 0, &kTextureTransform}};
const Rules kTextureInfo = {{"index", Kind::Uint}, {"texCoord", Kind::Uint}, {"scale", Kind::Number},
                            {"strength", Kind::Number}, {"extensions", Kind::Object, 0, &kTextureExtensions}};
const Rules kPbr = {{"baseColorFactor", Kind::NumberArray, 4}, {"baseColorTexture", Kind::TextureInfo},
                    {"metallicFactor", Kind::Number}, {"roughnessFactor", Kind::Number},
                    {"metallicRoughnessTexture", Kind::TextureInfo}};
const Rules kMaterial = {{"pbrMetallicRoughness", Kind::Object, 0, &kPbr}, {"normalTexture", Kind::TextureInfo},
                         {"occlusionTexture", Kind::TextureInfo}, {"emissiveTexture", Kind::TextureInfo},
                         {"emissiveFactor", Kind::NumberArray, 3}, {"alphaMode", Kind::String},
                         {"alphaCutoff", Kind::Number}, {"doubleSided", Kind::Bool}};
// "attributes" has no inner rules: CheckTree checks each of its values as a Uint instead.
// "targets" only needs to be a list of objects.
const Rules kPrimitive = {{"attributes", Kind::Object}, {"indices", Kind::Uint}, {"material", Kind::Uint},
                          {"mode", Kind::Uint}, {"targets", Kind::ObjectArray}};
const Rules kMesh = {{"primitives", Kind::ObjectArray, 0, &kPrimitive}, {"weights", Kind::NumberArray}};
const Rules kNode = {{"camera", Kind::Uint},     {"children", Kind::UintArray},       {"skin", Kind::Uint},
                     {"matrix", Kind::NumberArray, 16}, {"mesh", Kind::Uint},         {"rotation", Kind::NumberArray, 4},
                     {"scale", Kind::NumberArray, 3},   {"translation", Kind::NumberArray, 3}, {"weights", Kind::NumberArray}};
const Rules kSparseIndices = {{"bufferView", Kind::Uint}, {"byteOffset", Kind::Uint}, {"componentType", Kind::Uint}};
const Rules kSparseValues = {{"bufferView", Kind::Uint}, {"byteOffset", Kind::Uint}};
const Rules kSparse = {{"count", Kind::Uint}, {"indices", Kind::Object, 0, &kSparseIndices},
                       {"values", Kind::Object, 0, &kSparseValues}};
const Rules kAccessor = {{"bufferView", Kind::Uint}, {"byteOffset", Kind::Uint}, {"componentType", Kind::Uint},
                         {"normalized", Kind::Bool}, {"count", Kind::Uint},      {"type", Kind::String},
                         {"min", Kind::NumberArray}, {"max", Kind::NumberArray}, {"sparse", Kind::Object, 0, &kSparse}};
const Rules kBufferView = {{"buffer", Kind::Uint}, {"byteOffset", Kind::Uint}, {"byteLength", Kind::Uint},
                           {"byteStride", Kind::Uint}, {"target", Kind::Uint}};
const Rules kBuffer = {{"uri", Kind::String}, {"byteLength", Kind::Uint}};
const Rules kImage = {{"uri", Kind::String}, {"mimeType", Kind::String}, {"bufferView", Kind::Uint}};
const Rules kSampler = {{"magFilter", Kind::Uint}, {"minFilter", Kind::Uint}, {"wrapS", Kind::Uint}, {"wrapT", Kind::Uint}};
const Rules kScene = {{"nodes", Kind::UintArray}};
const Rules kTexture = {{"sampler", Kind::Uint}, {"source", Kind::Uint}};
const Rules kAsset = {{"version", Kind::String}, {"minVersion", Kind::String}, {"generator", Kind::String}};
// Lists that are only checked to hold objects; each element is still pushed, so its "name" and
// "extensions" are checked.
const Rules kNone = {};
const Rules kTop = {{"asset", Kind::Object, 0, &kAsset},
                    {"scene", Kind::Uint},
                    {"extensionsUsed", Kind::StringArray},
                    {"extensionsRequired", Kind::StringArray},
                    {"accessors", Kind::ObjectArray, 0, &kAccessor},
                    {"bufferViews", Kind::ObjectArray, 0, &kBufferView},
                    {"buffers", Kind::ObjectArray, 0, &kBuffer},
                    {"images", Kind::ObjectArray, 0, &kImage},
                    {"materials", Kind::ObjectArray, 0, &kMaterial},
                    {"meshes", Kind::ObjectArray, 0, &kMesh},
                    {"nodes", Kind::ObjectArray, 0, &kNode},
                    {"samplers", Kind::ObjectArray, 0, &kSampler},
                    {"scenes", Kind::ObjectArray, 0, &kScene},
                    {"textures", Kind::ObjectArray, 0, &kTexture},
                    {"animations", Kind::ObjectArray, 0, &kNone},
                    {"cameras", Kind::ObjectArray, 0, &kNone},
                    {"skins", Kind::ObjectArray, 0, &kNone}};

// The parser keeps indices in int and sizes in size_t: a larger number would
// wrap to another meaning (-1 is "none"). No file within our limits needs one.
bool IsUint(const Json& v) {
  // Negative integers are filtered out before get<uint64_t>, and a value written with a decimal
  // point, such as 1.0, is neither unsigned nor integer and fails. The limit equals INT_MAX:
  // 2147483647 passes and 2147483648 fails.
  return (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) && v.get<uint64_t>() <= 0x7FFFFFFF;
}

// Finishes the sentence "... must be ___" in CheckTree's messages; the default covers ObjectArray.
const char* KindText(Kind k) {
  switch (k) {
    case Kind::Uint: return "a whole number from 0 to 2147483647";
    case Kind::Number: return "a number";
    case Kind::Bool: return "true or false";
    case Kind::String: return "a text";
    case Kind::Object: case Kind::TextureInfo: return "an object";
    case Kind::UintArray: return "a list of whole numbers from 0 to 2147483647";
    case Kind::NumberArray: return "a list of numbers";
    case Kind::StringArray: return "a list of texts";
    default: return "a list of objects";
  }
}

// The older version is a different format; say so rather than list its
// faults. Its files may give the version as a number, or leave the asset out
// (it was optional), and they keep objects by name rather than in lists.
bool IsOlderVersion(const Json& top, std::string& version) {
  // An asset that is not an object is treated as absent here and reported later by the rule check.
  const Json* asset = top.contains("asset") && top["asset"].is_object() ? &top["asset"] : nullptr;
  if (asset && asset->contains("version")) {
    const Json& v = (*asset)["version"];
    // A version of any other type returns false and is then reported by the rule for asset.version
    // as "must be a text".
    if (v.is_string()) version = v.get<std::string>();
    else if (v.is_number()) version = v.dump();
    else return false;
    // Any version not starting with "2." counts as older: "1.0" returns true, "2.0" returns false.
    return version.compare(0, 2, "2.") != 0;
  }
  // With no version to read, a top-level list stored as an object marks the older format, reported
  // as "1.0"; otherwise the missing version is reported after the rule check.
  for (const char* list : {"accessors", "bufferViews", "buffers", "meshes", "nodes", "scenes"})
    if (top.contains(list) && top[list].is_object()) {
      version = "1.0";
      return true;
    }
  return false;
}

// Values below "extras" and "extensions", which the parser copies.
uint64_t ExtraValues(const Json& top) {
  // Counts every value below such a key, containers included. For {"extras": {"a": [1, 2]}} that
  // is the extras object, the array, 1 and 2: four.
  uint64_t count = 0;
  // Each entry carries whether an "extras" or "extensions" key lies above it, so no recursion is
  // needed, however deep the nesting.
  std::vector<std::pair<const Json*, bool>> stack{{&top, false}};
  while (!stack.empty()) {
    auto [v, inside] = stack.back();
    stack.pop_back();
    count += inside;
    if (v->is_object()) {
      for (const auto& item : v->items())
        stack.push_back({&item.value(), inside || item.key() == "extras" || item.key() == "extensions"});
    } else if (v->is_array()) {
      for (const Json& e : *v) stack.push_back({&e, inside});
    }
  }
  return count;
}

// Walks the document with an explicit stack: objects to check against rules.
bool CheckTree(const Json& top, std::wstring& error) {
  // An object still to be checked, its rules, and its path for messages, such as
  // "meshes[0].primitives[1]".
  struct Pending {
    const Json* object;
    const Rules* rules;
    std::string where;
  };
  std::string version;
  // Comes first, so an older file gets one message about its version rather than a fault for each
  // of its keyed lists.
  if (IsOlderVersion(top, version)) {
    error = GltfVersionError(version);
    return false;
  }
  // Depth-first, and the first fault found ends the check, so only one fault is ever reported.
  std::vector<Pending> stack{{&top, &kTop, ""}};
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    // Sets the message and returns false, so "return fail(...)" ends CheckTree.
    auto fail = [&](const std::string& where, const char* wanted) {
      error = L"The scene description is not valid: \"" + WideFromUtf8(where) + L"\" must be " + WideFromUtf8(wanted) + L".";
      return false;
    };
    // The top object's path is empty, so its faults read "scene" rather than ".scene".
    const std::string here = p.where.empty() ? "" : p.where + ".";
    // Every object on the stack has these two checked, even one whose rules are kNone.
    if (p.object->contains("name") && !(*p.object)["name"].is_string()) return fail(here + "name", "a text");
    if (p.object->contains("extensions") && !(*p.object)["extensions"].is_object()) return fail(here + "extensions", "an object");
    for (const Rule& r : *p.rules) {
      auto found = p.object->find(r.name);
      if (found == p.object->end()) continue;
      const Json& v = *found;
      std::string where = here + r.name;
      bool ok = true;
      switch (r.kind) {
        case Kind::Uint: ok = IsUint(v); break;
        case Kind::Number: ok = v.is_number(); break;
        case Kind::Bool: ok = v.is_boolean(); break;
        case Kind::String: ok = v.is_string(); break;
        case Kind::Object:
        case Kind::TextureInfo:
          ok = v.is_object();
          // A TextureInfo always gets kTextureInfo, never r.inner.
          if (ok && r.kind == Kind::TextureInfo) stack.push_back({&v, &kTextureInfo, where});
          else if (ok && r.inner) stack.push_back({&v, r.inner, where});
          break;
        case Kind::UintArray:
        case Kind::NumberArray:
        case Kind::StringArray:
        case Kind::ObjectArray:
          // A length mismatch makes ok false before the loop, so no element is looked at.
          ok = v.is_array() && (r.count == 0 || v.size() == r.count);
          for (size_t i = 0; ok && i < v.size(); ++i) {
            const Json& e = v[i];
            ok = r.kind == Kind::UintArray ? IsUint(e)
                 : r.kind == Kind::NumberArray ? e.is_number()
                 : r.kind == Kind::StringArray ? e.is_string()
                                               : e.is_object();
            // The element's index joins the path, so a fault below it is reported as, e.g.,
            // "nodes[3].mesh".
            if (ok && r.kind == Kind::ObjectArray && r.inner) stack.push_back({&e, r.inner, where + "[" + std::to_string(i) + "]"});
          }
          // Only a wrong length gets "of N" added; a wrong element type in a list of the right
          // length falls through to the general message below.
          if (!ok && v.is_array() && r.count && v.size() != r.count)
            return fail(where, (std::string(KindText(r.kind)) + " of " + std::to_string(r.count)).c_str());
          break;
      }
      if (!ok) return fail(where, KindText(r.kind));

      // Each attribute must name an accessor: "POSITION": "a" reports "attributes.POSITION must be
      // a whole number from 0 to 2147483647".
      if (r.kind == Kind::Object && std::string(r.name) == "attributes")
        for (const auto& a : v.items())
          if (!IsUint(a.value())) return fail(where + "." + a.key(), KindText(Kind::Uint));
    }
  }
  // When present, asset has passed its rule as an object, so contains() here reads its members.
  if (!top.contains("asset") || !top["asset"].contains("version")) {
    error = L"The file is not a glTF scene: it has no asset version.";
    return false;
  }
  // The rule check has made every entry a string, so get<std::string> cannot throw; the name is
  // cut to 80 bytes in the message.
  if (top.contains("extensionsRequired"))
    for (const Json& e : top["extensionsRequired"]) {
      std::string name = e.get<std::string>();
      bool known = false;
      for (const char* s : kSupportedRequired) known = known || name == s;
      if (!known) {
        error = L"The scene needs the glTF extension \"" + WideFromUtf8(name.substr(0, 80)) +
                L"\", which this viewer does not support.";
        return false;
      }
    }
  return true;
}
}  // namespace

// The version comes from the file and is cut to 20 bytes before it goes into the message.
std::wstring GltfVersionError(const std::string& version) {
  return L"The file is glTF of version \"" + WideFromUtf8(version.substr(0, 20)) + L"\"; only glTF 2 can be opened.";
}

// Parses the text, checks it with CheckTree, then fills counts from the checked document.
// Primitives are added to and URIs appended, so counts is expected to start at zero and empty.
bool CheckGltfTypes(const char* json, size_t size, std::wstring& error, GltfCounts& counts) {
  Json document;
  try {
    document = Json::parse(json, json + size);
  } catch (const Json::exception& e) {  // syntax, and numbers out of range
    std::string what = e.what();
    // nlohmann's messages begin with a bracketed id such as "[json.exception.parse_error.101] ";
    // that prefix is dropped and at most 200 bytes are kept.
    error = L"The scene description is not valid JSON (" + WideFromUtf8(what.substr(what.find(']') + 2, 200)) + L").";
    return false;
  }
  if (!document.is_object()) {
    error = L"The file is not a glTF scene.";
    return false;
  }
  if (!CheckTree(document, error)) return false;
  // Every list named here has passed its rule as an array, so size() is its element count.
  auto count = [&](const char* list) -> uint64_t { return document.contains(list) ? document[list].size() : 0; };
  counts.accessors = count("accessors");
  counts.animations = count("animations");
  counts.buffers = count("buffers");
  counts.bufferViews = count("bufferViews");
  counts.cameras = count("cameras");
  counts.images = count("images");
  counts.materials = count("materials");
  counts.meshes = count("meshes");
  counts.nodes = count("nodes");
  counts.samplers = count("samplers");
  counts.scenes = count("scenes");
  counts.skins = count("skins");
  counts.textures = count("textures");
  // Primitives are counted across all meshes; every "primitives" value here is an array, as its
  // rule requires.
  if (document.contains("meshes"))
    for (const Json& mesh : document["meshes"])
      if (mesh.contains("primitives")) counts.primitives += mesh["primitives"].size();
  counts.extraValues = ExtraValues(document);
  // Only external references are collected: a "data:" URI carries its bytes inline. The uri is
  // known to be a string, so get_ref cannot throw.
  for (const char* list : {"buffers", "images"})
    if (document.contains(list))
      for (const Json& item : document[list])
        if (item.contains("uri") && item["uri"].get_ref<const std::string&>().compare(0, 5, "data:") != 0)
          counts.uris.push_back(item["uri"].get<std::string>());
  return true;
}

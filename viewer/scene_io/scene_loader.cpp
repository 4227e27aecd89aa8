#include "viewer/scene_io/scene_loader.h"

#include <map>
#include <memory>
#include <new>
#include <set>

#include "common/text_case.h"
#include "viewer/scene_io/loader_internal.h"
#include "viewer/scene_io/utf8.h"

const wchar_t kLoadCancelled[] = L"Opening was cancelled.";

std::wstring LoadBudget::TooMuch(const std::wstring& what) const {
  if (processRefused_) return ProcessMemoryRefusal(L"the scene", processRefused_, what);
  return L"The scene needs more than " + std::to_wstring(limit_ >> 20) + L" MB of memory, the most a scene may use; " +
         what + L".";
}

uint64_t SceneNodeCost(size_t nameLength) {
  // The node's block, its owner in the scene's list, its place among its
  // parent's children (both lists grow), and a name longer than fits inline.
  return sizeof(w5_NODE) + kHeapBlock + 2 * kGrowth * sizeof(void*) +
         (nameLength > 7 ? (nameLength + 1) * sizeof(wchar_t) + kHeapBlock : 0);
}

namespace {
// Reads each distinct resource of a scene once (a file may name one thousands
// of times), at most kMaxSceneResources of them and no more bytes in all than
// a scene may use; remembers what it left out.
class DistinctResources {
 public:
  DistinctResources(const ResourceReader& inner, const LoadLimits& limits, LoadBudget& budget, const CancelFlag& cancel)
      : inner_(inner), limits_(limits), budget_(budget), cancel_(cancel) {}

  bool Read(const std::string& uri, std::vector<uint8_t>& out) {
    if (!inner_ || cancel_.set()) return false;
    auto found = read_.find(uri);
    if (found == read_.end()) {
      if (read_.size() >= kMaxSceneResources) {
        leftOut_.insert(uri);
        return false;
      }
      auto bytes = std::make_shared<std::vector<uint8_t>>();
      bool ok = inner_(uri, *bytes);
      // Kept for the load's length: it counts against the scene's budget.
      if (ok && !budget_.Take(bytes->size(), 1)) {
        ok = false;
        leftOut_.insert(uri);
      }
      if (!ok) bytes.reset();
      found = read_.emplace(uri, bytes).first;
    }
    if (!found->second) return false;
    out = *found->second;
    return true;
  }

  // For the log: how many were left out and the first few names.
  std::wstring LeftOut() const {
    if (leftOut_.empty()) return L"";
    std::wstring text = L"Left out " + std::to_wstring(leftOut_.size()) +
                        L" files the scene names (a scene may name " + std::to_wstring(kMaxSceneResources) +
                        L" and use " + std::to_wstring(limits_.maxMemoryBytes >> 20) + L" MB in all):";
    size_t shown = 0;
    for (const std::string& name : leftOut_) {
      if (shown++ == 5) {
        text += L" ...";
        break;
      }
      text += L" \"" + WideFromUtf8(name.substr(0, 100)) + L"\"";
    }
    return text;
  }

 private:
  const ResourceReader& inner_;
  const LoadLimits& limits_;
  LoadBudget& budget_;
  const CancelFlag& cancel_;
  std::map<std::string, std::shared_ptr<std::vector<uint8_t>>> read_;  // null: missing or refused
  std::set<std::string> leftOut_;
};
}  // namespace

std::wstring LowerExtension(const std::wstring& name) {
  // A URL's query or fragment is not part of the name.
  std::wstring path = name.substr(0, name.find_first_of(L"?#"));
  size_t slash = path.find_last_of(L"/\\");
  size_t dot = path.find_last_of(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return L"";
  return AsciiLower(path.substr(dot));
}

uint64_t SceneMemoryBytes(const Scene& scene) {
  uint64_t bytes = sizeof(Scene);
  for (const w5_NODE* node : scene.Nodes()) {
    bytes += SceneNodeCost(node->name.size()) + node->attributes.capacity() * sizeof(w5_ATTRIBUTE);
    for (const w5_ATTRIBUTE& a : node->attributes) bytes += (a.text.capacity() + 1) * sizeof(wchar_t) + kHeapBlock;
  }
  bytes += scene.meshes.capacity() * sizeof(Mesh) + scene.materials.capacity() * sizeof(Material) +
           scene.textures.capacity() * sizeof(Texture);
  for (const Mesh& m : scene.meshes) {
    bytes += (m.name.capacity() + 1) * sizeof(wchar_t) + m.primitives.capacity() * sizeof(Primitive);
    for (const Primitive& p : m.primitives)
      bytes += p.positions.capacity() * sizeof(p.positions[0]) + p.normals.capacity() * sizeof(p.normals[0]) +
               p.uvs.capacity() * sizeof(p.uvs[0]) + p.indices.capacity() * sizeof(p.indices[0]) + 4 * kHeapBlock;
  }
  for (const Texture& t : scene.textures) bytes += t.rgba.capacity() + kHeapBlock;
  return bytes;
}

namespace {
LoadResult LoadSceneHeld(const std::vector<uint8_t>& bytes, const std::wstring& nameForType,
                         const ResourceReader& resources, const LoadLimits& limits,
                         const std::atomic<bool>* cancelFlag, MemoryReservation* memory) {
  LoadResult result;
  if (bytes.empty()) {
    result.error = L"The file is empty.";
    return result;
  }
  if (bytes.size() > limits.maxFileBytes) {
    result.error = L"The file is too large to open (" + std::to_wstring(bytes.size() >> 20) + L" MB).";
    return result;
  }
  std::wstring ext = LowerExtension(nameForType);
  // Nothing may escape this call, whatever the file holds: the parsers throw
  // on some malformed input and any allocation may fail.
  CancelFlag cancel(cancelFlag);
  LoadBudget budget(limits.maxMemoryBytes, memory);
  try {
    DistinctResources distinct(resources, limits, budget, cancel);
    ResourceReader once;
    if (resources) once = [&distinct](const std::string& uri, std::vector<uint8_t>& out) { return distinct.Read(uri, out); };
    if (ext != L".gltf" && ext != L".glb" && ext != L".obj")
      result.error = std::wstring(L"Files of this kind cannot be opened; the viewer opens .gltf, .glb and .obj scenes and ") +
                     kPictureTypes + L" pictures.";
    else if (!budget.Take(bytes.size()))  // the caller holds the file for the whole load
      result.error = budget.TooMuch(L"the file alone is too large");
    else if (ext == L".obj") result = LoadObj(bytes, once, limits, budget, cancel);
    else result = LoadGltf(bytes, ext == L".glb", once, limits, budget, cancel);
    result.leftOut = distinct.LeftOut();
  } catch (const std::bad_alloc&) {
    result = LoadResult();
    result.error = L"There is not enough memory to open the file.";
  } catch (...) {
    result = LoadResult();
    result.error = L"The file is damaged and could not be read.";
  }
  if (cancel.set()) {
    result.scene.reset();
    result.error = kLoadCancelled;
    return result;
  }
  if (result.scene) {
    for (const Mesh& m : result.scene->meshes)
      for (const Primitive& p : m.primitives)
        if (!AllFinite(p)) {
          result.scene.reset();
          result.error = L"The file holds numbers that are not finite (NaN or infinity).";
          return result;
        }
    std::wstring nothing = NothingVisible(*result.scene);
    if (!nothing.empty()) {
      result.scene.reset();
      result.error = nothing;
      return result;
    }
    result.scene->location = nameForType;
  }
  result.peakBytes = budget.peak();
  return result;
}
}  // namespace

LoadResult LoadScene(const std::vector<uint8_t>& bytes, const std::wstring& nameForType,
                     const ResourceReader& resources, const LoadLimits& limits, const std::atomic<bool>* cancelFlag,
                     MemoryReservation* memory) {
  LoadResult result = LoadSceneHeld(bytes, nameForType, resources, limits, cancelFlag, memory);
  if (memory) {
    // The load's files, trees and copies are gone; the scene stays.
    uint64_t kept = result.scene ? SceneMemoryBytes(*result.scene) : 0;
    if (memory->bytes() > kept) memory->Shrink(memory->bytes() - kept);
    else if (kept > memory->bytes()) memory->Grow(kept - memory->bytes());  // an estimate's rounding
  }
  return result;
}

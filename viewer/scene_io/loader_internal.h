#pragma once
// What the format loaders share: the memory budget of one load, normals for
// meshes without them, and image decoding with its size cap.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "viewer/scene_io/process_memory.h"
#include "viewer/scene_io/scene_loader.h"

// The one memory budget of a scene's load: everything the load holds at once
// (the file, the parsers' trees and copies, decoded pictures, the scene's
// nodes, meshes and containers) is taken from it before it is allocated, so
// that a file that claims or implies huge sizes fails before it costs memory.
class LoadBudget {
 public:
  // With `process`, what is taken is also reserved there, from the budget of
  // the whole process, and given back there.
  explicit LoadBudget(uint64_t limit, MemoryReservation* process = nullptr) : limit_(limit), process_(process) {}
  // count * each bytes; false (and nothing taken) when over the limit or
  // past what the process may still hold.
  bool Take(uint64_t count, uint64_t each = 1) {
    if (each && count > (limit_ - used_) / each) return false;
    if (process_ && !process_->Grow(count * each)) {
      processRefused_ = count * each;
      return false;
    }
    used_ += count * each;
    if (used_ > peak_) peak_ = used_;
    return true;
  }
  // Gives back what a temporary took.
  void Give(uint64_t bytes) {
    if (bytes > used_) bytes = used_;
    used_ -= bytes;
    if (process_) process_->Shrink(bytes);
  }
  uint64_t used() const { return used_; }
  uint64_t peak() const { return peak_; }
  uint64_t limit() const { return limit_; }
  // The last take that the process's budget refused; 0: none.
  uint64_t processRefused() const { return processRefused_; }
  // The refusal in the user's words; `what` says what was too large.
  std::wstring TooMuch(const std::wstring& what) const;

 private:
  uint64_t limit_, used_ = 0, peak_ = 0;
  MemoryReservation* process_;
  uint64_t processRefused_ = 0;  // the last take the process refused; 0: none
};

// What the heap adds to each block it hands out, and how much a vector that
// grows one element at a time holds at worst: twice its elements as capacity,
// plus the old block while it moves (so three times).
constexpr uint64_t kHeapBlock = 16;
constexpr uint64_t kGrowth = 3;
// A scene node with its place in the scene's lists, and a std::map entry.
uint64_t SceneNodeCost(size_t nameLength);
constexpr uint64_t kMapEntry = 4 * sizeof(void*) + kHeapBlock;

// Smooth normals: each vertex gets the area-weighted mean of its triangles'.
void ComputeSmoothNormals(Primitive& p);
// Flat normals: every triangle gets its own three vertices (as glTF asks for
// meshes without normals). Checks the budget for the copies first.
bool ComputeFlatNormals(Primitive& p, LoadBudget& budget);

// Decodes png/jpeg/bmp/gif to RGBA after reading the size from the header.
// With a budget, the decoder's block and the copy are taken from it first;
// *overBudget says a refusal was for the budget (the scene fails) rather than
// for the picture (which is then left out).
bool DecodeImage(const uint8_t* data, size_t size, uint64_t maxPixels, Texture& out, std::wstring& error,
                 LoadBudget* budget = nullptr, bool* overBudget = nullptr);
// The picture types DecodeImage reads, for messages.
extern const wchar_t kPictureTypes[];

// A load's cancel: set from another thread; the loaders look at it every
// kCancelStride lines or elements.
class CancelFlag {
 public:
  explicit CancelFlag(const std::atomic<bool>* flag) : flag_(flag) {}
  bool set() const { return flag_ && flag_->load(std::memory_order_relaxed); }
  // True every stride-th call once the flag is set.
  bool Tick() { return ++ticks_ % kCancelStride == 0 && set(); }
  static constexpr unsigned kCancelStride = 4096;

 private:
  const std::atomic<bool>* flag_;
  unsigned ticks_ = 0;
};
extern const wchar_t kLoadCancelled[];

LoadResult LoadGltf(const std::vector<uint8_t>& bytes, bool binary, const ResourceReader& resources,
                    const LoadLimits& limits, LoadBudget& budget, CancelFlag& cancel);
LoadResult LoadObj(const std::vector<uint8_t>& bytes, const ResourceReader& resources, const LoadLimits& limits,
                   LoadBudget& budget, CancelFlag& cancel);

// How many objects of each kind a glTF document holds, for the memory of
// the parser's model before it is made.
struct GltfCounts {
  uint64_t accessors = 0, animations = 0, buffers = 0, bufferViews = 0, cameras = 0, images = 0, materials = 0,
           meshes = 0, primitives = 0, nodes = 0, samplers = 0, scenes = 0, skins = 0, textures = 0;
  // Values below "extras" and "extensions": the parser copies them into a
  // tree of its own.
  uint64_t extraValues = 0;
  // The "uri" texts of the buffers' and images' files as the file writes
  // them (data: URIs left out).
  std::vector<std::string> uris;
};
// The JSON types of the glTF properties the loader reads, and the extensions
// the file requires; counts the objects.
bool CheckGltfTypes(const char* json, size_t size, std::wstring& error, GltfCounts& counts);
// The refusal of a glTF file of another version than 2.
std::wstring GltfVersionError(const std::string& version);

// Why an opened scene would show nothing (no triangle of any area, or a size
// that is not a number); empty when it shows something.
std::wstring NothingVisible(const Scene& scene);

// Every number finite: positions, normals and uvs of a primitive.
bool AllFinite(const Primitive& p);

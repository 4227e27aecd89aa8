#pragma once
// What the format loaders share: the memory budget of one load, normals for
// meshes without them, and image decoding with its size cap.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "viewer/scene_io/scene_loader.h"

// Counts the bytes a load keeps, before they are allocated, so that a file
// that claims huge sizes fails before it costs memory.
class LoadBudget {
 public:
  explicit LoadBudget(uint64_t limit) : limit_(limit) {}
  // count * each bytes; false (and nothing taken) when over the limit.
  bool Take(uint64_t count, uint64_t each = 1) {
    if (each && count > (limit_ - used_) / each) return false;
    used_ += count * each;
    return true;
  }
  // Gives back what a temporary took.
  void Give(uint64_t bytes) { used_ -= bytes < used_ ? bytes : used_; }
  uint64_t used() const { return used_; }

 private:
  uint64_t limit_, used_ = 0;
};

// Smooth normals: each vertex gets the area-weighted mean of its triangles'.
void ComputeSmoothNormals(Primitive& p);
// Flat normals: every triangle gets its own three vertices (as glTF asks for
// meshes without normals). Checks the budget for the copies first.
bool ComputeFlatNormals(Primitive& p, LoadBudget& budget);

// Decodes png/jpeg/bmp/gif to RGBA after reading the size from the header.
bool DecodeImage(const uint8_t* data, size_t size, uint64_t maxPixels, Texture& out, std::wstring& error);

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
                    const LoadLimits& limits, CancelFlag& cancel);
LoadResult LoadObj(const std::vector<uint8_t>& bytes, const ResourceReader& resources, const LoadLimits& limits,
                   CancelFlag& cancel);

// The JSON types of the glTF properties the loader reads, and the extensions
// the file requires.
bool CheckGltfTypes(const char* json, size_t size, std::wstring& error);

// Every number finite: positions, normals and uvs of a primitive.
bool AllFinite(const Primitive& p);

#pragma once
// Turns the bytes of a scene file (glTF 2.0 .gltf/.glb, Wavefront .obj with
// its .mtl) into a Scene. The bytes come from any web site, so everything is
// checked: ranges, types, numbers, graph shape, and sizes against the limits
// before anything is allocated. Runs on any thread; no shared state.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/fundra/scene.h"
#include "viewer/scene_io/process_memory.h"

struct LoadLimits {
  uint64_t maxFileBytes = 256ull << 20;   // the scene file and each resource it names
  // Everything one scene's load holds at once, the file included: 256 MB.
  // The viewer runs inside a 32-bit browser process, whose 2 GB of address
  // space the browser, its pages and the graphics driver (which copies the
  // meshes it draws) share, and which fragmentation leaves few large blocks
  // in; a scene must stay a small part of it. 256 MB still holds some
  // millions of triangles (a vertex costs 32 bytes, a triangle 12).
  uint64_t maxMemoryBytes = 256ull << 20;
  uint64_t maxTexturePixels = 16ull << 20;  // one decoded image
};

// Reads a resource that the scene refers to (external buffer, image, .mtl) by
// its URI relative to the scene (percent escapes already decoded); false when
// missing or refused (outside the scene's place).
using ResourceReader = std::function<bool(const std::string& uri, std::vector<uint8_t>& out)>;

struct LoadResult {
  std::unique_ptr<Scene> scene;  // null on failure
  std::wstring error;            // says why, in words for the user
  std::wstring leftOut;          // resources not read for the limits, for the log; empty: none
  uint64_t peakBytes = 0;        // the most memory the load held at once, as counted against the limit
};

// The most distinct resources one scene may name. Real scenes name a few
// buffers and some tens of pictures; a page's scene must not make the viewer
// send thousands of requests, each of which may wait for its time-out.
constexpr size_t kMaxSceneResources = 256;

// What an opened scene holds in memory, estimated as its load counts it.
uint64_t SceneMemoryBytes(const Scene& scene);

// The extension of a file or location name's last part, lower case, with the
// dot; queries and fragments of URLs do not count. Empty for none.
std::wstring LowerExtension(const std::wstring& name);

// nameForType: the file or location name; its extension (.gltf .glb .obj)
// picks the format. A scene that would show nothing (no triangle of any
// area, a size that is not a number) is refused with the reason. resources may be empty (nothing beside the file). Each
// distinct resource is read once. cancel, when given and set, stops the load
// within some thousands of lines or elements. memory, when given, is where
// the load reserves what it holds from the process's budget
// (process_memory.h) before allocating it; a load that would pass that
// budget fails with the reason. Afterwards it holds what the scene keeps
// (SceneMemoryBytes), or nothing when the load failed.
LoadResult LoadScene(const std::vector<uint8_t>& bytes, const std::wstring& nameForType,
                     const ResourceReader& resources, const LoadLimits& limits = {},
                     const std::atomic<bool>* cancel = nullptr, MemoryReservation* memory = nullptr);

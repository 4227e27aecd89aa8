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

struct LoadLimits {
  uint64_t maxFileBytes = 256ull << 20;   // the scene file and each resource it names
  uint64_t maxMemoryBytes = 1ull << 30;   // everything the load keeps at once, estimated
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
};

// The most distinct resources one scene may name. Real scenes name a few
// buffers and some tens of pictures; a page's scene must not make the viewer
// send thousands of requests, each of which may wait for its time-out.
constexpr size_t kMaxSceneResources = 256;

// nameForType: the file or location name; its extension (.gltf .glb .obj)
// picks the format. resources may be empty (nothing beside the file). Each
// distinct resource is read once. cancel, when given and set, stops the load
// within some thousands of lines or elements.
LoadResult LoadScene(const std::vector<uint8_t>& bytes, const std::wstring& nameForType,
                     const ResourceReader& resources, const LoadLimits& limits = {},
                     const std::atomic<bool>* cancel = nullptr);

#include "viewer/scene_io/scene_loader.h"

#include <new>

#include "viewer/scene_io/loader_internal.h"

namespace {
std::wstring LowerExtension(const std::wstring& name) {
  // A URL's query or fragment is not part of the name.
  std::wstring path = name.substr(0, name.find_first_of(L"?#"));
  size_t slash = path.find_last_of(L"/\\");
  size_t dot = path.find_last_of(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return L"";
  std::wstring ext = path.substr(dot);
  for (auto& c : ext)
    if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
  return ext;
}
}  // namespace

LoadResult LoadScene(const std::vector<uint8_t>& bytes, const std::wstring& nameForType,
                     const ResourceReader& resources, const LoadLimits& limits) {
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
  try {
    if (ext == L".gltf") result = LoadGltf(bytes, false, resources, limits);
    else if (ext == L".glb") result = LoadGltf(bytes, true, resources, limits);
    else if (ext == L".obj") result = LoadObj(bytes, resources, limits);
    else result.error = L"Files of this kind cannot be opened; the viewer opens .gltf, .glb and .obj files.";
  } catch (const std::bad_alloc&) {
    result = LoadResult();
    result.error = L"There is not enough memory to open the file.";
  } catch (...) {
    result = LoadResult();
    result.error = L"The file is damaged and could not be read.";
  }
  if (result.scene) {
    for (const Mesh& m : result.scene->meshes)
      for (const Primitive& p : m.primitives)
        if (!AllFinite(p)) {
          result.scene.reset();
          result.error = L"The file holds numbers that are not finite (NaN or infinity).";
          return result;
        }
    result.scene->location = nameForType;
  }
  return result;
}

#include "viewer/scene_io/loader_internal.h"
LoadResult LoadObj(const std::vector<uint8_t>&, const ResourceReader&, const LoadLimits&) {
  LoadResult r;
  r.error = L"OBJ files cannot be opened yet.";
  return r;
}

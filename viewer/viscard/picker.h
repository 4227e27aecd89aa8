#pragma once
// Finds the scene node under a ray by testing the triangles of the shown
// meshes on the CPU. Walks the node list (never recursive) and a primitive's
// triangles only when the ray meets its world bounds.
#include "viewer/fundra/scene.h"
#include "viewer/viscard/camera.h"

namespace Lumiscope {

struct PickHit {
  w5_NODE* node = nullptr;  // null when the ray meets nothing
  Vec3 point{0, 0, 0};      // world position of the nearest hit
  double distance = 0;
};

PickHit PickNode(const Scene& scene, const Vec3& origin, const Vec3& direction);

}  // namespace Lumiscope

/*
 * Finds the nearest shown scene node that a ray hits, with all tests done in world space. PickNode
 * transforms each primitive's positions by its node's world transform into a reused buffer. It
 * skips a primitive when the ray misses its world box before the best hit so far, and otherwise
 * tests its triangles, keeping the smallest positive distance. Shown rejects a node when it or any
 * ancestor is detached or flagged hidden.
 */
#include "viewer/viscard/picker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Lumiscope {
namespace {

bool Shown(const w5_NODE* node) {
  for (const w5_NODE* n = node; n; n = n->parent)
    if (!n->attached || (n->flags & W5_NODE_HIDDEN)) return false;
  return true;
}

// Slab test: does the ray meet the box before `limit`?
bool RayMeetsBox(const Vec3& o, const Vec3& d, const Vec3& lo, const Vec3& hi, double limit) {
  // t1 starts at limit, so a box that lies beyond the nearest hit found so far is rejected without
  // testing its triangles.
  double t0 = 0, t1 = limit;
  for (int a = 0; a < 3; ++a) {
    // A ray parallel to this axis meets the box only when its origin lies between the two faces of
    // the slab.
    if (std::abs(d[a]) < 1e-300) {
      if (o[a] < lo[a] || o[a] > hi[a]) return false;
      continue;
    }
    double inv = 1 / d[a];
    double n = (lo[a] - o[a]) * inv, f = (hi[a] - o[a]) * inv;
    if (n > f) std::swap(n, f);
    t0 = std::max(t0, n);
    t1 = std::min(t1, f);
    if (t0 > t1) return false;
  }
  return true;
}

// Möller-Trumbore; both faces count.
bool RayMeetsTriangle(const Vec3& o, const Vec3& d, const Vec3& a, const Vec3& b, const Vec3& c, double* t) {
  Vec3 e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  Vec3 p = Cross(d, e2);
  double det = Dot(e1, p);
  if (std::abs(det) < 1e-300) return false;
  double inv = 1 / det;
  Vec3 s{o[0] - a[0], o[1] - a[1], o[2] - a[2]};
  double u = Dot(s, p) * inv;
  // u and v are barycentric coordinates: the point is off the triangle when either is below 0 or
  // when u + v exceeds 1.
  if (u < 0 || u > 1) return false;
  Vec3 q = Cross(s, e1);
  double v = Dot(d, q) * inv;
  if (v < 0 || u + v > 1) return false;
  *t = Dot(e2, q) * inv;
  // Hits at or behind the origin do not count, and neither does a non-finite distance.
  return *t > 0 && std::isfinite(*t);
}

}  // namespace

PickHit PickNode(const Scene& scene, const Vec3& origin, const Vec3& direction) {
  PickHit hit;
  double best = std::numeric_limits<double>::infinity();
  std::vector<Vec3> world;
  for (w5_NODE* node : scene.Nodes()) {
    if (node->mesh < 0 || node->mesh >= int(scene.meshes.size()) || !Shown(node)) continue;
    Matrix4 m = node->WorldTransform();
    for (const Primitive& prim : scene.meshes[node->mesh].primitives) {
      world.resize(prim.positions.size());
      Vec3 lo{1e308, 1e308, 1e308}, hi{-1e308, -1e308, -1e308};
      for (size_t i = 0; i < prim.positions.size(); ++i) {
        const auto& p = prim.positions[i];
        world[i] = TransformPoint(m, {p[0], p[1], p[2]});
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], world[i][a]);
          hi[a] = std::max(hi[a], world[i][a]);
        }
      }
      if (world.empty() || !RayMeetsBox(origin, direction, lo, hi, best)) continue;
      for (size_t i = 0; i + 2 < prim.indices.size(); i += 3) {
        uint32_t a = prim.indices[i], b = prim.indices[i + 1], c = prim.indices[i + 2];
        // A triangle with any index past the positions is skipped rather than read.
        if (a >= world.size() || b >= world.size() || c >= world.size()) continue;
        double t;
        if (RayMeetsTriangle(origin, direction, world[a], world[b], world[c], &t) && t < best) {
          best = t;
          hit.node = node;
        }
      }
    }
  }
  // distance is the ray parameter t, counted in multiples of the direction's length, and point is
  // origin + direction·t.
  if (hit.node) {
    hit.distance = best;
    hit.point = {origin[0] + direction[0] * best, origin[1] + direction[1] * best, origin[2] + direction[2] * best};
  }
  return hit;
}

}  // namespace Lumiscope

#include <cmath>

#include "viewer/scene_io/loader_internal.h"

namespace {
using Vec3 = std::array<float, 3>;
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 Normalized(const Vec3& v) {
  double len = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  // A degenerate triangle still needs some normal; +Z keeps the lighting sane.
  if (!(len > 1e-20) || !std::isfinite(len)) return {0, 0, 1};
  return {float(v[0] / len), float(v[1] / len), float(v[2] / len)};
}
}  // namespace

void ComputeSmoothNormals(Primitive& p) {
  std::vector<Vec3> sum(p.positions.size(), Vec3{0, 0, 0});
  for (size_t t = 0; t + 2 < p.indices.size(); t += 3) {
    uint32_t a = p.indices[t], b = p.indices[t + 1], c = p.indices[t + 2];
    Vec3 n = Cross(Sub(p.positions[b], p.positions[a]), Sub(p.positions[c], p.positions[a]));
    for (uint32_t v : {a, b, c})
      for (int k = 0; k < 3; ++k) sum[v][k] += n[k];
  }
  p.normals.resize(p.positions.size());
  for (size_t i = 0; i < sum.size(); ++i) p.normals[i] = Normalized(sum[i]);
}

bool ComputeFlatNormals(Primitive& p, LoadBudget& budget) {
  size_t corners = p.indices.size() / 3 * 3;
  uint64_t each = sizeof(Vec3) * 2 + sizeof(uint32_t) + (p.uvs.empty() ? 0 : sizeof(std::array<float, 2>));
  if (!budget.Take(corners, each)) return false;
  Primitive flat;
  flat.material = p.material;
  flat.positions.reserve(corners);
  flat.normals.reserve(corners);
  flat.indices.reserve(corners);
  if (!p.uvs.empty()) flat.uvs.reserve(corners);
  for (size_t t = 0; t < corners; t += 3) {
    const uint32_t* tri = &p.indices[t];
    Vec3 n = Normalized(Cross(Sub(p.positions[tri[1]], p.positions[tri[0]]),
                              Sub(p.positions[tri[2]], p.positions[tri[0]])));
    for (int k = 0; k < 3; ++k) {
      flat.indices.push_back(static_cast<uint32_t>(flat.positions.size()));
      flat.positions.push_back(p.positions[tri[k]]);
      flat.normals.push_back(n);
      if (!p.uvs.empty()) flat.uvs.push_back(p.uvs[tri[k]]);
    }
  }
  p = std::move(flat);
  return true;
}

bool AllFinite(const Primitive& p) {
  for (const auto& v : p.positions)
    for (float f : v)
      if (!std::isfinite(f)) return false;
  for (const auto& v : p.normals)
    for (float f : v)
      if (!std::isfinite(f)) return false;
  for (const auto& v : p.uvs)
    for (float f : v)
      if (!std::isfinite(f)) return false;
  return true;
}

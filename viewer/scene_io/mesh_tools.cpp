/*
 * Geometry helpers for the loaders: normals averaged over the triangles at each vertex or split
 * per triangle, a check that a primitive's numbers are finite, and a test whether a loaded scene
 * would draw anything. ComputeFlatNormals takes its copies' memory from the load's budget before
 * it builds a replacement primitive. NothingVisible tests each mesh once without a transform and
 * caches the answer across nodes, with one cap on all triangle checks.
 */
#include <cmath>

#include "viewer/scene_io/loader_internal.h"

namespace {
using Vec3 = std::array<float, 3>;
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The length is computed in double, so squares of large floats cannot overflow. (3,4,0) gives
// (0.6,0.8,0).
Vec3 Normalized(const Vec3& v) {
  double len = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  // A degenerate triangle still needs some normal; +Z keeps the lighting sane.
  if (!(len > 1e-20) || !std::isfinite(len)) return {0, 0, 1};
  return {float(v[0] / len), float(v[1] / len), float(v[2] / len)};
}
}  // namespace

// The unnormalised cross product's length is twice the triangle's area, so summing it weights each
// triangle by area. Vertices that no triangle uses get +Z. Indices are not range-checked here, and
// trailing indices short of a triangle are ignored.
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
  // Rounds down to whole triangles: 7 indices give 6 corners.
  size_t corners = p.indices.size() / 3 * 3;
  // Per corner: a position and a normal (12 bytes each), a 4-byte index, and an 8-byte uv when uvs
  // exist, giving 36 bytes with uvs and 28 without.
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
      // Each corner gets its own vertex, so the indices run 0, 1, 2, and so on.
      flat.indices.push_back(static_cast<uint32_t>(flat.positions.size()));
      flat.positions.push_back(p.positions[tri[k]]);
      flat.normals.push_back(n);
      if (!p.uvs.empty()) flat.uvs.push_back(p.uvs[tri[k]]);
    }
  }
  // Only the material is carried over from the old primitive.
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

namespace {
// Whether some triangle of the mesh, placed by m, has an area: 1 yes, 0 no,
// 2 when the checks ran out first (taken as yes).
int SomeTriangleHasArea(const Mesh& mesh, const Matrix4& m, uint64_t& checks) {
  // Applies the 4x4 matrix with the translation in elements 12 to 14, in double.
  auto place = [&m](const Vec3& p) {
    std::array<double, 3> w;
    for (int i = 0; i < 3; ++i) w[i] = m[i] * p[0] + m[4 + i] * p[1] + m[8 + i] * p[2] + m[12 + i];
    return w;
  };
  for (const Primitive& p : mesh.primitives)
    for (size_t t = 0; t + 2 < p.indices.size(); t += 3) {
      // The count is shared by all calls of one NothingVisible. When it runs out the answer is 2,
      // which callers take as having area.
      if (checks-- == 0) return 2;
      auto a = place(p.positions[p.indices[t]]), b = place(p.positions[p.indices[t + 1]]),
           c = place(p.positions[p.indices[t + 2]]);
      double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      double area = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
      if (area > 0) return 1;  // an infinite one too: the size check below says so
    }
  return 0;
}
}  // namespace

std::wstring NothingVisible(const Scene& scene) {
  // Triangle checks where a transform may flatten a mesh; real scenes stop at
  // their first triangle, so only a hostile one gets near this.
  uint64_t checks = uint64_t(1) << 24;
  // -1 means not yet tested; otherwise it holds the untransformed result for that mesh, reused by
  // every node that uses it.
  std::vector<int> localArea(scene.meshes.size(), -1);
  bool triangles = false, area = false;
  for (const w5_NODE* node : scene.Nodes()) {
    if (area) break;
    if (node->mesh < 0 || size_t(node->mesh) >= scene.meshes.size()) continue;
    const Mesh& mesh = scene.meshes[size_t(node->mesh)];
    for (const Primitive& p : mesh.primitives) triangles = triangles || p.indices.size() >= 3;
    int& local = localArea[size_t(node->mesh)];
    if (local < 0) local = SomeTriangleHasArea(mesh, IdentityMatrix(), checks);
    if (local == 0) continue;  // no transform gives a flat triangle an area
    Matrix4 m = node->WorldTransform();
    // The determinant of the upper 3x3. When it is nonzero the transform is invertible and keeps
    // an area that a triangle has. Only a zero or NaN determinant, such as a scale of (1,1,0),
    // needs the triangles tested again through m.
    double det = m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) + m[8] * (m[1] * m[6] - m[5] * m[2]);
    area = (det != 0 && !std::isnan(det)) || SomeTriangleHasArea(mesh, m, checks) != 0;
  }
  if (!triangles) return L"The file holds nothing to draw: it has no triangles (points and lines are not shown).";
  if (!area)
    return L"The file holds nothing visible: none of its triangles has an area (all their corners lie in one place or "
           L"on one line, or a scale of 0 flattens them).";
  // Reached only when some triangle has area; the bounds then decide whether the size is finite.
  Bounds b = scene.WorldBounds();
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(b.min[i]) || !std::isfinite(b.max[i]) || !std::isfinite(b.max[i] - b.min[i]))
      return L"The scene's size is not a finite number: its transforms place or scale it beyond any size.";
  return L"";
}

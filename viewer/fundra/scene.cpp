/*
 * Builds and queries the scene tree. Scene owns every node through unique_ptr in nodes_, so the
 * raw parent and children pointers stay valid while the scene lives. Nodes() walks the tree
 * without recursion, and FindNode and WorldBounds both go through it.
 */
#include "viewer/fundra/scene.h"

#include <algorithm>
#include <atomic>

Matrix4 IdentityMatrix() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Matrix4 MultiplyMatrix(const Matrix4& a, const Matrix4& b) {
  Matrix4 r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double s = 0;
      // Column-major: element (row, c) is stored at c*4+row, so s is row `row` of a times column c
      // of b.
      for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
      r[c * 4 + row] = s;
    }
  return r;
}

const w5_ATTRIBUTE* w5_NODE::Attribute(int kind) const {
  for (const auto& a : attributes)
    if (a.kind == kind) return &a;
  return nullptr;
}

// Replaces the text of the first block of that kind, or else appends one; the returned reference
// lasts only until the next append.
w5_ATTRIBUTE& w5_NODE::SetAttribute(int kind, std::wstring text) {
  for (auto& a : attributes)
    if (a.kind == kind) {
      a.text = std::move(text);
      return a;
    }
  attributes.push_back({kind, std::move(text)});
  return attributes.back();
}

Matrix4 w5_NODE::WorldTransform() const {
  Matrix4 m = local;
  // Each ancestor's local goes on the left, so a child translated by (1,0,0) under a parent
  // translated by (0,2,0) ends up at (1,2,0).
  for (const w5_NODE* p = parent; p; p = p->parent) m = MultiplyMatrix(p->local, m);
  return m;
}

Scene::Scene() {
  nodes_.push_back(std::make_unique<w5_NODE>());
  root_ = nodes_.back().get();
  root_->name = L"root";
}

uint32_t w5_NODE::NextHandle() {
  // Scenes are built on loading threads.
  static std::atomic<uint32_t> last{0};
  uint32_t handle = ++last;
  // Skips 0 once the counter wraps, so no node gets handle 0.
  return handle != 0 ? handle : ++last;
}

w5_NODE* Scene::AddNode(w5_NODE* parent, std::wstring name) {
  nodes_.push_back(std::make_unique<w5_NODE>());
  w5_NODE* n = nodes_.back().get();
  n->name = std::move(name);
  n->parent = parent ? parent : root_;
  n->parent->children.push_back(n);
  return n;
}

std::vector<w5_NODE*> Scene::Nodes() const {
  std::vector<w5_NODE*> out, stack{root_};
  while (!stack.empty()) {
    w5_NODE* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    // Children are pushed in reverse so that the first child is popped first, which keeps sibling
    // order.
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

w5_NODE* Scene::FindNode(const std::wstring& name) const {
  for (w5_NODE* n : Nodes())
    if (n->name == name) return n;
  return nullptr;
}

Bounds Scene::WorldBounds() const {
  Bounds b;
  for (w5_NODE* n : Nodes()) {
    if (n->mesh < 0 || n->mesh >= static_cast<int>(meshes.size())) continue;
    bool shown = true;
    // A node counts only when it and every ancestor are attached.
    for (const w5_NODE* p = n; p; p = p->parent) shown = shown && p->attached;
    if (!shown) continue;
    const Matrix4 m = n->WorldTransform();
    for (const auto& prim : meshes[n->mesh].primitives)
      for (const auto& p : prim.positions) {
        for (int i = 0; i < 3; ++i) {
          double v = m[i] * p[0] + m[4 + i] * p[1] + m[8 + i] * p[2] + m[12 + i];
          if (b.empty) {
            b.min[i] = b.max[i] = v;
          } else {
            b.min[i] = std::min(b.min[i], v);
            b.max[i] = std::max(b.max[i], v);
          }
        }
        b.empty = false;
      }
  }
  return b;
}

#pragma once
// The scene that the viewer shows: nodes in a tree with their own transforms,
// meshes of triangle primitives, materials and decoded textures. Loaders fill
// it; the renderer, the picker and the collaboration markups read it. Plain
// data: one Scene owns everything it points to.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A node's attribute block. Kind 7 holds a text (a markup's note).
struct w5_ATTRIBUTE {
  enum Kind : int { kText = 7 };
  int kind = 0;
  std::wstring text;
};

using Matrix4 = std::array<double, 16>;  // column-major, as OpenGL takes it
Matrix4 IdentityMatrix();
// a * b: b's transform applied first.
Matrix4 MultiplyMatrix(const Matrix4& a, const Matrix4& b);

// Bits of w5_NODE::flags: hidden from view and picking; highlighted.
enum w5_NODE_FLAG : uint32_t { W5_NODE_HIDDEN = 1, W5_NODE_HIGHLIGHTED = 2 };

// A scene node: a name, attached (shown and pickable) or detached, attribute
// blocks by kind, a local transform, an optional mesh and child nodes.
class w5_NODE {
 public:
  std::wstring name;
  bool attached = true;
  std::vector<w5_ATTRIBUTE> attributes;
  Matrix4 local = IdentityMatrix();
  int mesh = -1;  // index into Scene::meshes, or -1
  w5_NODE* parent = nullptr;
  std::vector<w5_NODE*> children;
  // The viewer's object flag word (see w5_NODE_FLAG).
  uint32_t flags = 0;
  // Names the node to the page while it exists: a count of the nodes the
  // process made, never where the node lives in memory.
  const uint32_t handle = NextHandle();

  // The first block of the kind, or null.
  const w5_ATTRIBUTE* Attribute(int kind) const;
  w5_ATTRIBUTE& SetAttribute(int kind, std::wstring text);
  Matrix4 WorldTransform() const;

 private:
  static uint32_t NextHandle();
};

struct Texture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, first row at the top
};

struct Material {
  std::array<float, 4> baseColor{0.8f, 0.8f, 0.8f, 1.0f};
  int texture = -1;  // index into Scene::textures, or -1
  bool doubleSided = false;
};

// Triangles only. normals and uvs are empty or one per position; indices
// always index positions and are checked by the loader.
// A uv of (0, 0) is the left end of the texture's first (top) row, as in glTF.
struct Primitive {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<uint32_t> indices;  // 3 per triangle
  int material = -1;              // index into Scene::materials, or -1
};

struct Mesh {
  std::wstring name;
  std::vector<Primitive> primitives;
};

struct Bounds {
  std::array<double, 3> min{0, 0, 0}, max{0, 0, 0};
  bool empty = true;
};

class Scene {
 public:
  Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // The root has no mesh; loaded nodes hang below it.
  w5_NODE* root() const { return root_; }
  w5_NODE* AddNode(w5_NODE* parent, std::wstring name);
  // Depth-first, parents before children; never recursive.
  std::vector<w5_NODE*> Nodes() const;
  // The first node of that name (depth-first), or null.
  w5_NODE* FindNode(const std::wstring& name) const;
  // World-space bounds of the attached nodes' meshes.
  Bounds WorldBounds() const;

  std::vector<Mesh> meshes;
  std::vector<Material> materials;
  std::vector<Texture> textures;
  // Length unit of the file's coordinates in metres (glTF: 1).
  double unitInMetres = 1.0;
  std::wstring location;  // where it was loaded from

 private:
  std::vector<std::unique_ptr<w5_NODE>> nodes_;
  w5_NODE* root_;
};

/*
 * Keeps one window's OpenGL context and the GPU state for one scene, and draws frames with
 * fixed-function vertex arrays. Attach creates the context, the bitmap-font lists and the buffer
 * entry points. SetScene needs that context current: it caches the drawable nodes, uploads each
 * valid primitive into buffer objects when they exist, and loads the textures. Draw renders the
 * cached nodes under a head light and then DrawOverlay draws the 2D lines, marks and labels on
 * top. Present swaps the frame in, ReadPixels reads it back, and Detach, also run by the
 * destructor, frees everything while the context is current.
 */
#include "viewer/viscard/renderer.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>

namespace Lumiscope {
namespace {

bool Shown(const w5_NODE* node) {
  for (const w5_NODE* n = node; n; n = n->parent)
    if (!n->attached || (n->flags & W5_NODE_HIDDEN)) return false;
  return true;
}

// A node is highlighted when it or any ancestor is the selection or carries the highlight flag, so
// selecting a parent lights all of its descendants.
bool Highlighted(const w5_NODE* node, const w5_NODE* selected) {
  for (const w5_NODE* n = node; n; n = n->parent)
    if (n == selected || (n->flags & W5_NODE_HIGHLIGHTED)) return true;
  return false;
}

// Smooth normals from the triangles, for files that bring none.
std::vector<std::array<float, 3>> MakeNormals(const Primitive& p) {
  // Each face's unnormalised cross product is added to its three vertices, so larger faces weigh
  // more in the sum. A vertex that belongs to no valid triangle keeps a zero normal.
  std::vector<std::array<float, 3>> n(p.positions.size(), {0, 0, 0});
  for (size_t i = 0; i + 2 < p.indices.size(); i += 3) {
    uint32_t a = p.indices[i], b = p.indices[i + 1], c = p.indices[i + 2];
    if (a >= n.size() || b >= n.size() || c >= n.size()) continue;
    const auto &A = p.positions[a], &B = p.positions[b], &C = p.positions[c];
    float e1[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, e2[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
    float f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    for (uint32_t v : {a, b, c})
      for (int k = 0; k < 3; ++k) n[v][k] += f[k];
  }
  return n;  // GL_NORMALIZE makes them unit length
}

// OpenGL 1.5's names, as the headers of 1.1 do not have them.
const unsigned kArrayBuffer = 0x8892, kElementArrayBuffer = 0x8893, kStaticDraw = 0x88E4;

template <typename Function>
void Resolve(Function* out, const char* name, const char* arbName) {
  // Tries the core name first, then the ARB name. The pointer stays null when neither exists, and
  // BufferApi::ready then reports false.
  PROC p = wglGetProcAddress(name);
  if (!p) p = wglGetProcAddress(arbName);
  *out = reinterpret_cast<Function>(reinterpret_cast<void*>(p));
}

bool PowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }
int NextPowerOfTwo(int v) {
  int p = 1;
  while (p < v && p < 4096) p <<= 1;
  return p;
}

}  // namespace

GlRenderer::~GlRenderer() { Detach(); }

bool GlRenderer::Attach(HWND hwnd, std::wstring* error) {
  // Any earlier context is released first, so Attach may be called again, also for another window.
  Detach();
  hwnd_ = hwnd;
  dc_ = GetDC(hwnd);
  PIXELFORMATDESCRIPTOR pfd = {sizeof(pfd), 1};
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cDepthBits = 24;
  pfd.iLayerType = PFD_MAIN_PLANE;
  // A null device context gives format 0 and takes the failure path below.
  int format = dc_ ? ChoosePixelFormat(dc_, &pfd) : 0;
  if (!format || !SetPixelFormat(dc_, format, &pfd)) {
    *error = L"no OpenGL pixel format for the window";
    Detach();
    return false;
  }
  context_ = wglCreateContext(dc_);
  if (!context_ || !MakeCurrent()) {
    *error = L"no OpenGL context for the window";
    Detach();
    return false;
  }
  // Bitmap glyphs of the GUI font for the overlay labels (printable ASCII).
  fontBase_ = glGenLists(96);
  HGDIOBJ old = SelectObject(dc_, GetStockObject(DEFAULT_GUI_FONT));
  // This makes lists for character codes 32 to 127. On failure the lists are deleted, and
  // fontBase_ at 0 turns labels off in DrawOverlay.
  if (fontBase_ && !wglUseFontBitmapsW(dc_, 32, 96, fontBase_)) {
    glDeleteLists(fontBase_, 96);
    fontBase_ = 0;
  }
  SelectObject(dc_, old);
  // Buffer objects keep the scene in the driver: without them every frame
  // hands it every vertex again. Entry points belong to the current context.
  Resolve(&buffers_.gen, "glGenBuffers", "glGenBuffersARB");
  Resolve(&buffers_.del, "glDeleteBuffers", "glDeleteBuffersARB");
  Resolve(&buffers_.bind, "glBindBuffer", "glBindBufferARB");
  Resolve(&buffers_.data, "glBufferData", "glBufferDataARB");
  // The entry points are kept as all four or none: a partial set is dropped, and primitives are
  // then drawn from client arrays.
  if (!buffers_.ready()) buffers_ = BufferApi();
  return true;
}

void GlRenderer::Detach() {
  if (context_) {
    // Textures, buffers and lists belong to this context, so it is made current before they are
    // deleted, and the context itself is deleted only after them.
    MakeCurrent();
    ReleaseTextures();
    ReleaseBuffers();
    if (fontBase_) glDeleteLists(fontBase_, 96);
    fontBase_ = 0;
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(context_);
  }
  context_ = nullptr;
  // The entry points were resolved for the deleted context and are not kept for a later one.
  buffers_ = BufferApi();
  made_.clear();
  if (dc_) ReleaseDC(hwnd_, dc_);
  dc_ = nullptr;
  hwnd_ = nullptr;
  scene_ = nullptr;
}

// wglMakeCurrent is skipped when this context is already current. The result is false when there
// is no context.
bool GlRenderer::MakeCurrent() { return context_ && (wglGetCurrentContext() == context_ || wglMakeCurrent(dc_, context_)); }

void GlRenderer::ReleaseTextures() {
  if (!textures_.empty()) glDeleteTextures(GLsizei(textures_.size()), textures_.data());
  textures_.clear();
}

void GlRenderer::ReleaseBuffers() {
  // Without the entry points no buffer was ever made, so there is nothing to delete.
  if (!buffers_.ready()) return;
  for (auto& mesh : made_)
    for (UploadedPrimitive& made : mesh) {
      // Ids are zeroed after deletion, so a second release deletes nothing twice.
      if (made.vertexBuffer) buffers_.del(1, &made.vertexBuffer);
      if (made.indexBuffer) buffers_.del(1, &made.indexBuffer);
      made.vertexBuffer = made.indexBuffer = 0;
    }
}

void GlRenderer::Upload(const Primitive& p, UploadedPrimitive* made) {
  const size_t n = p.positions.size();
  // Uses the file's normals when there is one per position; otherwise it uses those that
  // MakeNormals stored in made.
  const auto& normals = p.normals.size() == n ? p.normals : made->normals;
  const bool hasUvs = p.uvs.size() == n;
  made->normalsAt = n * sizeof(p.positions[0]);
  // Example: with 12-byte positions and normals and 8-byte uvs, 100 vertices give normalsAt 1200,
  // uvsAt 2400 and 3200 bytes in all. Without uvs the buffer ends at uvsAt.
  made->uvsAt = made->normalsAt + n * sizeof(normals[0]);
  size_t bytes = made->uvsAt + (hasUvs ? n * sizeof(p.uvs[0]) : 0);
  std::vector<uint8_t> vertices(bytes);
  std::memcpy(vertices.data(), p.positions.data(), made->normalsAt);
  std::memcpy(vertices.data() + made->normalsAt, normals.data(), made->uvsAt - made->normalsAt);
  if (hasUvs) std::memcpy(vertices.data() + made->uvsAt, p.uvs.data(), bytes - made->uvsAt);
  // Two bytes an index where they suffice: half the indices to read a frame.
  const size_t count = p.indices.size() / 3 * 3;
  made->shortIndices = n <= 65536;
  std::vector<uint16_t> shortIndices;
  // Narrowing to 16 bits keeps every value, because SetScene uploads only primitives whose indices
  // are all below the position count, which is at most 65536 here.
  if (made->shortIndices) shortIndices.assign(p.indices.begin(), p.indices.begin() + count);
  unsigned ids[2] = {0, 0};
  buffers_.gen(2, ids);
  if (!ids[0] || !ids[1]) {
    buffers_.del(2, ids);
    return;  // drawn from client arrays
  }
  made->vertexBuffer = ids[0];
  made->indexBuffer = ids[1];
  buffers_.bind(kArrayBuffer, made->vertexBuffer);
  buffers_.data(kArrayBuffer, ptrdiff_t(bytes), vertices.data(), kStaticDraw);
  buffers_.bind(kElementArrayBuffer, made->indexBuffer);
  if (made->shortIndices)
    buffers_.data(kElementArrayBuffer, ptrdiff_t(count * 2), shortIndices.data(), kStaticDraw);
  else
    buffers_.data(kElementArrayBuffer, ptrdiff_t(count * 4), p.indices.data(), kStaticDraw);
  buffers_.bind(kArrayBuffer, 0);
  buffers_.bind(kElementArrayBuffer, 0);
  // The generated normals now live in the vertex buffer, so the CPU copy is freed. It stays only
  // for primitives drawn from client arrays.
  made->normals.clear();
  made->normals.shrink_to_fit();
}

void GlRenderer::SetScene(const Scene* scene) {
  scene_ = scene;
  // The previous scene's buffers are deleted while the context is current, and made_ is emptied
  // either way.
  if (MakeCurrent()) ReleaseBuffers();
  made_.clear();
  if (!MakeCurrent()) return;
  ReleaseTextures();
  drawables_.clear();
  bounds_ = Bounds();
  if (!scene) return;
  // The bounds feed the clip planes in Draw. World transforms are read once here, so Draw uses the
  // matrices as they were at this call.
  bounds_ = scene->WorldBounds();
  for (const w5_NODE* node : scene->Nodes())
    if (node->mesh >= 0 && node->mesh < int(scene->meshes.size())) drawables_.push_back({node, node->WorldTransform()});
  for (const Mesh& mesh : scene->meshes) {
    made_.emplace_back(mesh.primitives.size());
    for (size_t i = 0; i < mesh.primitives.size(); ++i) {
      const Primitive& p = mesh.primitives[i];
      // OpenGL would read past the arrays: a scene made in code is not
      // checked by a loader.
      bool inside = p.indices.size() >= 3;
      // A primitive needs at least one triangle and every index below the position count. Any
      // other primitive is marked undrawable and skipped by Draw.
      for (uint32_t index : p.indices) inside = inside && index < p.positions.size();
      made_.back()[i].drawable = inside;
      if (inside && p.normals.size() != p.positions.size()) made_.back()[i].normals = MakeNormals(p);
      if (inside && buffers_.ready()) Upload(p, &made_.back()[i]);
    }
  }
  // OpenGL 1.1 takes only power-of-two sizes unless the driver says more.
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  // A version string starting with 2 to 9, or the non-power-of-two extension, allows any size. A
  // version of "1.5" without the extension does not.
  bool anySize = (version && version[0] >= '2' && version[0] <= '9') ||
                 (extensions && std::strstr(extensions, "GL_ARB_texture_non_power_of_two"));
  GLint maxSize = 1024;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  textures_.assign(scene->textures.size(), 0);
  if (!textures_.empty()) glGenTextures(GLsizei(textures_.size()), textures_.data());
  for (size_t i = 0; i < scene->textures.size(); ++i) {
    const Texture& t = scene->textures[i];
    // A texture with no size, or with pixel data not exactly width·height·4 bytes, is left without
    // an image.
    if (t.width <= 0 || t.height <= 0 || t.rgba.size() != size_t(t.width) * t.height * 4) continue;
    int w = t.width, h = t.height;
    std::vector<uint8_t> resized;
    const uint8_t* pixels = t.rgba.data();
    // Without that support a 300×200 texture becomes 512×256. Both sides are then clamped to the
    // driver's maximum.
    if (!anySize && (!PowerOfTwo(w) || !PowerOfTwo(h))) { w = NextPowerOfTwo(w); h = NextPowerOfTwo(h); }
    w = std::min(w, int(maxSize));
    h = std::min(h, int(maxSize));
    if (w != t.width || h != t.height) {
      resized.resize(size_t(w) * h * 4);
      // Resampling is nearest-neighbour: the destination pixel (x, y) reads the source pixel
      // (x·width/w, y·height/h), using integer division.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          std::memcpy(&resized[(size_t(y) * w + x) * 4],
                      &t.rgba[(size_t(y) * t.height / h * t.width + size_t(x) * t.width / w) * 4], 4);
      pixels = resized.data();
    }
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // The rows are tightly packed RGBA, so OpenGL is told to expect no row padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }
}

void GlRenderer::Draw(const Camera& camera, const w5_NODE* selected, const Overlay& overlay, int width, int height) {
  if (!MakeCurrent() || width <= 0 || height <= 0) return;
  glViewport(0, 0, width, height);
  glClearColor(background_[0], background_[1], background_[2], 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (scene_) {
    double nearPlane, farPlane;
    // The near and far planes come from the scene bounds cached in SetScene.
    camera.ClipPlanes(bounds_, &nearPlane, &farPlane);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(camera.ProjectionMatrix(double(width) / height, nearPlane, farPlane).data());
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // A head light, a little above the eye, set in eye space.
    const GLfloat lightPos[4] = {0.3f, 0.5f, 1, 0}, white[4] = {0.85f, 0.85f, 0.85f, 1}, ambient[4] = {0.3f, 0.3f, 0.3f, 1};
    // With w = 0 the light is a direction. The identity modelview loaded above keeps that
    // direction fixed relative to the eye.
    glLightfv(GL_LIGHT0, GL_POSITION, lightPos);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_NORMALIZE);
    // Colour material lets glColor4fv below set the ambient and diffuse colour of each primitive
    // without any material calls.
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    Matrix4 view = camera.ViewMatrix();
    for (const Drawable& d : drawables_) {
      const w5_NODE* node = d.node;
      // Visibility is checked on every frame, because hiding a node does not rebuild drawables_.
      if (!Shown(node)) continue;
      // The modelview is the view matrix times the node's cached world matrix.
      glLoadMatrixd(MultiplyMatrix(view, d.world).data());
      bool highlight = Highlighted(node, selected);
      const Mesh& mesh = scene_->meshes[node->mesh];
      for (size_t pi = 0; pi < mesh.primitives.size(); ++pi) {
        const Primitive& p = mesh.primitives[pi];
        if (!made_[node->mesh][pi].drawable) continue;
        const Material* m = p.material >= 0 && p.material < int(scene_->materials.size()) ? &scene_->materials[p.material] : nullptr;
        std::array<float, 4> colour = m ? m->baseColor : std::array<float, 4>{0.8f, 0.8f, 0.8f, 1};
        // Mostly a warm yellow, so that any colour shows its selection.
        if (highlight) colour = {colour[0] * 0.3f + 0.7f, colour[1] * 0.3f + 0.6f, colour[2] * 0.3f + 0.15f, colour[3]};
        glColor4fv(colour.data());
        // Single-sided materials show their front only (as glTF says): the
        // back faces are neither lit nor drawn, which halves the work.
        bool twoSided = !m || m->doubleSided;
        glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, twoSided ? GL_TRUE : GL_FALSE);
        if (twoSided) glDisable(GL_CULL_FACE); else glEnable(GL_CULL_FACE);
        bool textured = m && m->texture >= 0 && m->texture < int(textures_.size()) && textures_[m->texture] &&
                        p.uvs.size() == p.positions.size();
        if (textured) {
          glEnable(GL_TEXTURE_2D);
          glBindTexture(GL_TEXTURE_2D, textures_[m->texture]);
          glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
          glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        const UploadedPrimitive& made = made_[node->mesh][pi];
        const GLsizei count = GLsizei(p.indices.size() / 3 * 3);
        if (made.vertexBuffer) {
          // Pointers are offsets into the bound buffers.
          const uint8_t* base = nullptr;
          buffers_.bind(kArrayBuffer, made.vertexBuffer);
          buffers_.bind(kElementArrayBuffer, made.indexBuffer);
          if (textured) glTexCoordPointer(2, GL_FLOAT, 0, base + made.uvsAt);
          glVertexPointer(3, GL_FLOAT, 0, base);
          glNormalPointer(GL_FLOAT, 0, base + made.normalsAt);
          // Indices are read from offset 0 of the bound index buffer, as 16 or 32 bits depending
          // on what Upload chose.
          glDrawElements(GL_TRIANGLES, count, made.shortIndices ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, base);
        } else {
          if (textured) glTexCoordPointer(2, GL_FLOAT, 0, p.uvs.data());
          glVertexPointer(3, GL_FLOAT, 0, p.positions.data());
          // Client arrays always use 32-bit indices taken straight from the primitive.
          glNormalPointer(GL_FLOAT, 0, p.normals.size() == p.positions.size() ? p.normals.data() : made.normals.data());
          glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, p.indices.data());
        }
        if (textured) {
          glDisableClientState(GL_TEXTURE_COORD_ARRAY);
          glDisable(GL_TEXTURE_2D);
        }
      }
    }
    if (buffers_.ready()) {
      // Unbinding makes later array pointers refer to client memory again rather than to buffer
      // offsets.
      buffers_.bind(kArrayBuffer, 0);
      buffers_.bind(kElementArrayBuffer, 0);
    }
    // This state is switched off so that DrawOverlay and the next frame start from a known setup.
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
  }
  DrawOverlay(overlay, width, height);
}

void GlRenderer::DrawOverlay(const Overlay& overlay, int width, int height) {
  // With nothing to draw, the 3D frame's projection is left in place.
  if (overlay.lines.empty() && overlay.marks.empty() && overlay.texts.empty()) return;
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_TEXTURE_2D);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The y axis runs downward, so overlay coordinates are window pixels measured from the top-left
  // corner.
  glOrtho(0, width, height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glLineWidth(2);
  glColor3f(1.0f, 0.85f, 0.1f);
  glBegin(GL_LINES);
  for (const auto& l : overlay.lines) {
    glVertex2d(l.x0, l.y0);
    glVertex2d(l.x1, l.y1);
  }
  glEnd();
  for (const auto& m : overlay.marks) {
    if (m.selected) glColor3f(1.0f, 0.3f, 0.2f); else glColor3f(0.2f, 0.7f, 1.0f);
    glBegin(GL_QUADS);
    // Each mark is a 10×10 pixel square centred on its point, red when selected and blue
    // otherwise.
    glVertex2d(m.x - 5, m.y - 5);
    glVertex2d(m.x + 5, m.y - 5);
    glVertex2d(m.x + 5, m.y + 5);
    glVertex2d(m.x - 5, m.y + 5);
    glEnd();
  }
  if (!fontBase_) return;
  // Characters outside codes 32 to 127 print as '?', since only those codes have glyph lists.
  // glListBase(fontBase_ - 32) maps code 65 ('A') to list fontBase_ + 33.
  auto text = [this](double x, double y, const std::wstring& s) {
    std::string ascii;
    for (wchar_t c : s) ascii += c >= 32 && c < 128 ? char(c) : '?';
    glRasterPos2d(x, y);
    glListBase(fontBase_ - 32);
    glCallLists(GLsizei(ascii.size()), GL_UNSIGNED_BYTE, ascii.data());
  };
  glColor3f(1, 1, 1);
  // Mark labels sit 8 pixels to the right of the mark's centre and 4 pixels below it.
  for (const auto& m : overlay.marks) text(m.x + 8, m.y + 4, m.label);
  for (const auto& t : overlay.texts) text(t.x, t.y, t.label);
}

void GlRenderer::Present() {
  // Swaps in the back buffer that Draw filled.
  if (dc_) SwapBuffers(dc_);
}

bool GlRenderer::ReadPixels(int width, int height, std::vector<uint8_t>* rgb) {
  if (!MakeCurrent() || width <= 0 || height <= 0) return false;
  std::vector<uint8_t> raw(size_t(width) * height * 3);
  // Reads the back buffer, which Draw filled and Present has not yet swapped.
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, raw.data());
  rgb->resize(raw.size());
  for (int y = 0; y < height; ++y)
    std::memcpy(&(*rgb)[size_t(y) * width * 3], &raw[size_t(height - 1 - y) * width * 3], size_t(width) * 3);
  return true;
}

}  // namespace Lumiscope

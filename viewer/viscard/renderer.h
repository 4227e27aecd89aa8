#pragma once
// Draws a scene with OpenGL 1.1 fixed-function into a window: vertex arrays
// (kept in buffer objects where the driver has OpenGL 1.5's, uploaded once per
// scene), one head light, depth test, textures, and 2D overlays (lines, marks
// and text) on top. Owns the GL context of the window; every call runs on the
// window's thread.
#include <windows.h>

#include <string>
#include <vector>

#include "viewer/fundra/scene.h"
#include "viewer/viscard/camera.h"

namespace Lumiscope {

// What the overlays draw over the scene, in window pixels (top-left origin).
struct OverlayLine { double x0, y0, x1, y1; };
struct OverlayMark { double x, y; std::wstring label; bool selected; };
struct Overlay {
  std::vector<OverlayLine> lines;
  std::vector<OverlayMark> marks;
  std::vector<OverlayMark> texts;  // labels without a mark
};

class GlRenderer {
 public:
  GlRenderer() = default;
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  // Creates the context on the window's device context; false when the
  // pixel format or the context cannot be had.
  bool Attach(HWND hwnd, std::wstring* error);
  void Detach();
  bool attached() const { return context_ != nullptr; }

  // Uploads the scene's textures; the scene must outlive its use here.
  void SetScene(const Scene* scene);
  // Draws one frame into the back buffer; Present shows it.
  void Draw(const Camera& camera, const w5_NODE* selected, const Overlay& overlay, int width, int height);
  void Present();
  // Reads the back buffer's pixels of the last Draw (RGB, rows from the top).
  bool ReadPixels(int width, int height, std::vector<uint8_t>* rgb);

  void SetBackground(float r, float g, float b) { background_ = {r, g, b}; }
  static constexpr float kBackground[3] = {0.20f, 0.22f, 0.26f};

 private:
  struct UploadedPrimitive {
    std::vector<std::array<float, 3>> normals;  // made here when the file had none (client arrays only)
    bool drawable = false;                      // every index within the positions
    // In buffer objects: positions, normals, then texture coordinates when
    // there are as many as positions; indices in their own buffer.
    unsigned vertexBuffer = 0, indexBuffer = 0;
    size_t normalsAt = 0, uvsAt = 0;
    bool shortIndices = false;
  };
  // OpenGL 1.5's buffer object entry points, or all null.
  struct BufferApi {
    void(APIENTRY* gen)(int, unsigned*) = nullptr;
    void(APIENTRY* del)(int, const unsigned*) = nullptr;
    void(APIENTRY* bind)(unsigned, unsigned) = nullptr;
    void(APIENTRY* data)(unsigned, ptrdiff_t, const void*, unsigned) = nullptr;
    bool ready() const { return gen && del && bind && data; }
  };
  bool MakeCurrent();
  void DrawOverlay(const Overlay& overlay, int width, int height);
  void ReleaseTextures();
  void ReleaseBuffers();
  void Upload(const Primitive& p, UploadedPrimitive* made);

  std::array<float, 3> background_{kBackground[0], kBackground[1], kBackground[2]};
  HWND hwnd_ = nullptr;
  HDC dc_ = nullptr;
  HGLRC context_ = nullptr;
  unsigned fontBase_ = 0;
  BufferApi buffers_;
  const Scene* scene_ = nullptr;
  // Worked out once per scene: the nodes with meshes and their world
  // transforms, and the world bounds (for the clip planes).
  struct Drawable {
    const w5_NODE* node;
    Matrix4 world;
  };
  std::vector<Drawable> drawables_;
  Bounds bounds_;
  std::vector<unsigned> textures_;
  std::vector<std::vector<UploadedPrimitive>> made_;  // per mesh, per primitive
};

}  // namespace Lumiscope

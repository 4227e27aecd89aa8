#pragma once
// The viewer's camera: an eye looking along a direction at a target point
// `distance` ahead, perspective or orthographic, and the mouse moves on it.
// Pure math, free of Win32 and OpenGL (tested and used by the picker).
#include <array>

#include "viewer/fundra/scene.h"

namespace Lumiscope {

using Vec3 = std::array<double, 3>;

struct Camera {
  Vec3 position{0, 0, 5};
  Vec3 direction{0, 0, -1};  // unit length
  Vec3 up{0, 1, 0};          // unit length, square to direction
  double distance = 5;       // from the eye to the orbit target
  double fieldOfView = 45;   // vertical, in degrees (perspective)
  double orthoHeight = 2;    // visible height (orthographic)
  bool orthographic = false;

  Vec3 target() const;
  // Camera to world: columns right, up, -direction, position (column-major).
  Matrix4 CameraMatrix() const;
  // Takes position, direction and up from a camera-to-world matrix; false
  // (unchanged) when its axes are degenerate or not finite.
  bool SetCameraMatrix(const Matrix4& m);
  Matrix4 ViewMatrix() const;  // world to eye
  Matrix4 ProjectionMatrix(double aspect, double nearPlane, double farPlane) const;
  // Near and far planes that hold the bounds, never zero or inverted.
  void ClipPlanes(const Bounds& bounds, double* nearPlane, double* farPlane) const;

  // Looks at the bounds from the front-right-above so that they fill the view.
  void Fit(const Bounds& bounds, double aspect);
  // Turns around the target: dx, dy in radians (yaw about world up, pitch).
  void Orbit(double yaw, double pitch);
  // Moves eye and target sideways by a fraction of the visible height.
  void Pan(double fractionX, double fractionY);
  // Moves toward the target by a factor (< 1 nearer); never through it.
  void Zoom(double factor);
  // Keeps direction and up unit length and square after a change.
  void Normalize();
  // The ray through pixel (x, y) of a w by h view, origin and unit direction.
  void Ray(double x, double y, int w, int h, Vec3* origin, Vec3* dir) const;
  // The pixel of a world point; false when it is behind the eye.
  bool Project(const Vec3& point, int w, int h, double* x, double* y) const;
};

Vec3 Cross(const Vec3& a, const Vec3& b);
double Dot(const Vec3& a, const Vec3& b);
Vec3 Normalized(const Vec3& v);
Vec3 TransformPoint(const Matrix4& m, const Vec3& p);
using ::MultiplyMatrix;

}  // namespace Lumiscope

/*
 * Vector helpers and a camera pose made of eye position, unit direction, unit up and the distance
 * to an orbit target. From that pose it builds camera, view and projection matrices and clip
 * planes, and Ray and Project map between pixels and world points. Fit, Orbit, Pan and Zoom move
 * the pose, and Orbit and SetCameraMatrix call Normalize afterwards so that direction and up stay
 * unit length and square to each other.
 */
#include "viewer/viscard/camera.h"

#include <algorithm>
#include <cmath>

namespace Lumiscope {
namespace {
const double kPi = 3.14159265358979323846;
Vec3 Add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }
bool Finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
// Rotates v about the unit axis by the angle (Rodrigues).
Vec3 Rotate(const Vec3& v, const Vec3& axis, double angle) {
  double c = std::cos(angle), s = std::sin(angle);
  return Add(Add(Scale(v, c), Scale(Cross(axis, v), s)), Scale(axis, Dot(axis, v) * (1 - c)));
}
}  // namespace

Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 Normalized(const Vec3& v) {
  double l = Length(v);
  // A zero or non-finite length gives the zero vector, and callers test Length == 0 to find
  // degenerate axes.
  return l > 0 && std::isfinite(l) ? Scale(v, 1 / l) : Vec3{0, 0, 0};
}
Vec3 TransformPoint(const Matrix4& m, const Vec3& p) {
  // The matrix is column-major, so the translation sits in elements 12 to 14.
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

Vec3 Camera::target() const { return Add(position, Scale(direction, distance)); }

Matrix4 Camera::CameraMatrix() const {
  Vec3 right = Normalized(Cross(direction, up));
  return {right[0], right[1], right[2], 0, up[0], up[1], up[2], 0, -direction[0], -direction[1], -direction[2], 0,
          position[0], position[1], position[2], 1};
}

bool Camera::SetCameraMatrix(const Matrix4& m) {
  for (double v : m)
    if (!std::isfinite(v)) return false;
  Vec3 newUp = Normalized({m[4], m[5], m[6]});
  Vec3 newDir = Normalized({-m[8], -m[9], -m[10]});
  // A cross-product length under 1e-9 means up and direction are parallel, and no right axis can
  // be built from them.
  if (Length(newUp) == 0 || Length(newDir) == 0 || Length(Cross(newDir, newUp)) < 1e-9) return false;
  position = {m[12], m[13], m[14]};
  direction = newDir;
  up = newUp;
  Normalize();
  return true;
}

// This is the inverse of the rigid CameraMatrix: the axes become rows, and the translation is
// minus each axis dotted with the position. u is recomputed so the rows stay square even if up has
// drifted.
Matrix4 Camera::ViewMatrix() const {
  Vec3 right = Normalized(Cross(direction, up));
  Vec3 u = Cross(right, direction);
  Vec3 back = Scale(direction, -1);
  return {right[0], u[0], back[0], 0, right[1], u[1], back[1], 0, right[2], u[2], back[2], 0,
          -Dot(right, position), -Dot(u, position), -Dot(back, position), 1};
}

Matrix4 Camera::ProjectionMatrix(double aspect, double n, double f) const {
  Matrix4 p{};
  if (orthographic) {
    double t = orthoHeight / 2, r = t * aspect;
    p[0] = 1 / r;
    p[5] = 1 / t;
    p[10] = -2 / (f - n);
    p[14] = -(f + n) / (f - n);
    p[15] = 1;
  } else {
    // fieldOfView * pi / 360 is the half angle in radians; 45 degrees gives tan(22.5°) ≈ 0.414, so
    // t ≈ 2.414.
    double t = 1 / std::tan(fieldOfView * kPi / 360);
    p[0] = t / aspect;
    p[5] = t;
    p[10] = (f + n) / (n - f);
    p[11] = -1;
    p[14] = 2 * f * n / (n - f);
  }
  return p;
}

void Camera::ClipPlanes(const Bounds& bounds, double* n, double* f) const {
  // Empty bounds are treated as a unit sphere around the orbit target.
  double radius = 1, centreDepth = distance;
  if (!bounds.empty) {
    Vec3 c = Scale(Add(bounds.min, bounds.max), 0.5);
    radius = std::max(Length(Sub(bounds.max, bounds.min)) / 2, 1e-6);
    centreDepth = Dot(Sub(c, position), direction);
  }
  double farPlane = centreDepth + radius * 1.05;
  // When the bounds lie wholly behind the eye, far falls back to the diameter so it stays
  // positive.
  if (!(farPlane > 0) || !std::isfinite(farPlane)) farPlane = radius * 2;
  double nearPlane = centreDepth - radius * 1.05;
  // A near plane too close costs depth precision; too far cuts the model.
  nearPlane = std::max(nearPlane, farPlane * 1e-4);
  // Orthographic projection has no perspective divide, so near keeps its unclamped value and may
  // be negative.
  if (orthographic) nearPlane = centreDepth - radius * 1.05;
  *n = nearPlane;
  *f = std::max(farPlane, nearPlane + 1e-6);
}

void Camera::Fit(const Bounds& bounds, double aspect) {
  Vec3 centre{0, 0, 0};
  double radius = 1;
  if (!bounds.empty) {
    centre = Scale(Add(bounds.min, bounds.max), 0.5);
    radius = Length(Sub(bounds.max, bounds.min)) / 2;
    if (!(radius > 0) || !std::isfinite(radius)) radius = 1;
  }
  double halfAngle = fieldOfView * kPi / 360;
  // A narrow view fits by its horizontal half angle: fov 45 with aspect 0.5 gives atan(0.414 ×
  // 0.5) ≈ 11.7°.
  if (aspect < 1) halfAngle = std::atan(std::tan(halfAngle) * aspect);
  // Dividing by the sine of the half angle puts the bounding sphere tangent to the view edges.
  distance = radius / std::sin(halfAngle);
  orthoHeight = 2 * radius / std::min(aspect, 1.0);
  // From the front, a little right and above: the usual first look.
  direction = Normalized({-0.45, -0.35, -1});
  Vec3 worldUp{0, 1, 0};
  // The double cross product gives the up closest to world Y that is square to direction.
  up = Normalized(Cross(Cross(direction, worldUp), direction));
  position = Sub(centre, Scale(direction, distance));
}

void Camera::Orbit(double yaw, double pitch) {
  // The target is kept, so after rotating, the eye is placed back at distance behind it.
  Vec3 t = target();
  Vec3 worldUp{0, 1, 0};
  Vec3 right = Normalized(Cross(direction, up));
  Vec3 d = Rotate(direction, worldUp, yaw);
  Vec3 u = Rotate(up, worldUp, yaw);
  right = Rotate(right, worldUp, yaw);
  // Pitch turns about the right axis after yaw has already rotated that axis.
  d = Rotate(d, right, pitch);
  u = Rotate(u, right, pitch);
  direction = d;
  up = u;
  Normalize();
  position = Sub(t, Scale(direction, distance));
}

void Camera::Pan(double fx, double fy) {
  // Fractions are of the height visible at the target: the full orthographic height, or
  // 2·distance·tan(half angle) in perspective.
  double visible = orthographic ? orthoHeight : 2 * distance * std::tan(fieldOfView * kPi / 360);
  Vec3 right = Normalized(Cross(direction, up));
  position = Add(position, Add(Scale(right, -fx * visible), Scale(up, fy * visible)));
}

void Camera::Zoom(double factor) {
  if (!(factor > 0) || !std::isfinite(factor)) return;
  if (orthographic) {
    // Orthographic zoom scales only the visible height; the eye does not move.
    orthoHeight = std::max(orthoHeight * factor, 1e-9);
    return;
  }
  Vec3 t = target();
  // The 1e-9 floor keeps the eye in front of the target at any factor.
  distance = std::max(distance * factor, 1e-9);
  position = Sub(t, Scale(direction, distance));
}

void Camera::Normalize() {
  Vec3 d = Normalized(direction);
  if (Length(d) == 0) d = {0, 0, -1};
  Vec3 right = Normalized(Cross(d, up));
  // When up is parallel to direction, world Y is used as a helper axis, or world X when the
  // direction is nearly vertical.
  if (Length(right) == 0) right = Normalized(Cross(d, std::abs(d[1]) < 0.9 ? Vec3{0, 1, 0} : Vec3{1, 0, 0}));
  direction = d;
  up = Cross(right, d);
  if (!Finite(position)) position = {0, 0, 0};
  if (!(distance > 0) || !std::isfinite(distance)) distance = 1;
}

void Camera::Ray(double x, double y, int w, int h, Vec3* origin, Vec3* dir) const {
  double aspect = h > 0 ? double(w) / h : 1;
  // The +0.5 aims at pixel centres: with w = 100, x = 49.5 gives nx = 0. ny is flipped because
  // pixel rows grow downward.
  double nx = w > 0 ? (2 * (x + 0.5) / w - 1) : 0;
  double ny = h > 0 ? (1 - 2 * (y + 0.5) / h) : 0;
  Vec3 right = Normalized(Cross(direction, up));
  if (orthographic) {
    double t = orthoHeight / 2;
    *origin = Add(position, Add(Scale(right, nx * t * aspect), Scale(up, ny * t)));
    *dir = direction;
  } else {
    double t = std::tan(fieldOfView * kPi / 360);
    *origin = position;
    *dir = Normalized(Add(direction, Add(Scale(right, nx * t * aspect), Scale(up, ny * t))));
  }
}

bool Camera::Project(const Vec3& point, int w, int h, double* x, double* y) const {
  Vec3 rel = Sub(point, position);
  double depth = Dot(rel, direction);
  // Only perspective refuses points at or behind the eye; orthographic projects any depth.
  if (!orthographic && depth <= 1e-12) return false;
  Vec3 right = Normalized(Cross(direction, up));
  double aspect = h > 0 ? double(w) / h : 1;
  double half = orthographic ? orthoHeight / 2 : depth * std::tan(fieldOfView * kPi / 360);
  double nx = Dot(rel, right) / (half * aspect), ny = Dot(rel, up) / half;
  *x = (nx + 1) * w / 2;
  *y = (1 - ny) * h / 2;
  return std::isfinite(*x) && std::isfinite(*y);
}

}  // namespace Lumiscope

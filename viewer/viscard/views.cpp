// The 3D and 2D views, the main window that holds them and the overlay
// groups: window messages, mouse moves and picks, drawing.
#include <windowsx.h>

#include <cmath>
#include <cstdio>

#include "viewer/viscard/lumiscope.h"
#include "viewer/viscard/messages.h"
#include "viewer/viscard/picker.h"

namespace Lumiscope {
namespace {

// A press and release closer than this is a click, not a drag.
const int kClickSlop = 3;

std::wstring UnitName(double metresPerUnit) {
  struct Unit { double metres; const wchar_t* name; };
  // A unit matches when the value lies within a relative 1e-6 of its metres: 0.0254 gives "in",
  // while 0.5 gives "units".
  static const Unit units[] = {{1, L"m"}, {0.01, L"cm"}, {0.001, L"mm"}, {0.0254, L"in"}, {0.3048, L"ft"}, {1000, L"km"}};
  for (const Unit& u : units)
    if (std::abs(metresPerUnit - u.metres) < u.metres * 1e-6) return u.name;
  return L"units";
}

}  // namespace

// --- T3DView ---

bool T3DView::Create(HWND parent, std::wstring* error) {
  // Window messages go to OnMessage. The renderer is attached only after the window exists.
  auto handler = [this](HWND h, UINT m, WPARAM w, LPARAM l, LRESULT* r) { return OnMessage(h, m, w, l, r); };
  if (!window_.Create(parent, handler)) {
    *error = L"the 3D view's window cannot be created";
    return false;
  }
  return renderer_.Attach(window_.hwnd(), error);
}

void T3DView::UpdateRender(int force) {
  if (!window_.hwnd()) return;
  // A forced update draws and presents at once, then validates the window so that no WM_PAINT
  // draws the same frame again. Otherwise the window is only invalidated and painted later.
  if (force) {
    DrawFrame();
    renderer_.Present();
    ValidateRect(window_.hwnd(), nullptr);
  } else {
    InvalidateRect(window_.hwnd(), nullptr, FALSE);
  }
}

bool T3DView::ReadPixels(std::vector<uint8_t>* rgb, int* width, int* height) {
  *width = window_.width();
  *height = window_.height();
  // A fresh frame is drawn so that the back buffer holds current content; it is read, and only
  // then presented.
  DrawFrame();
  bool ok = renderer_.ReadPixels(*width, *height, rgb);
  renderer_.Present();
  return ok;
}

void T3DView::DrawFrame() {
  SceneDocument* doc = control_->GetScene();
  int w = window_.width(), h = window_.height();
  // The background is set on every frame, so a change of transparency shows on the next draw.
  if (control_->transparent()) {
    // No background of our own: the host's window colour.
    COLORREF c = GetSysColor(COLOR_WINDOW);
    renderer_.SetBackground(GetRValue(c) / 255.f, GetGValue(c) / 255.f, GetBValue(c) / 255.f);
  } else {
    renderer_.SetBackground(GlRenderer::kBackground[0], GlRenderer::kBackground[1], GlRenderer::kBackground[2]);
  }
  renderer_.Draw(camera_, doc ? doc->selected() : nullptr, MakeOverlay(w, h), w, h);
}

Overlay T3DView::MakeOverlay(int w, int h) {
  Overlay overlay;
  SceneDocument* doc = control_->GetScene();
  if (!doc) return overlay;
  // Measured points that Project rejects are left out, and the line is drawn only when both points
  // project.
  if (control_->measuring()) {
    const auto& points = doc->measuredPoints();
    std::vector<std::array<double, 2>> px;
    for (const Vec3& p : points) {
      double x, y;
      if (camera_.Project(p, w, h, &x, &y)) px.push_back({x, y});
    }
    for (const auto& p : px) overlay.marks.push_back({p[0], p[1], L"", false});
    if (px.size() == 2) overlay.lines.push_back({px[0][0], px[0][1], px[1][0], px[1][1]});
    std::wstring text = Message(kMsgMeasureHint);
    // The hint shows until there are two points. After that a value of 1.23456 in a metre scene
    // reads as the distance text, then " 1.235 ", then "m".
    if (points.size() == 2) {
      wchar_t number[64];
      swprintf(number, 64, L" %.4g ", double(doc->GetValue()));
      text = Message(kMsgDistance) + number + UnitName(doc->scene()->unitInMetres);
    }
    overlay.texts.push_back({10, 20, text, false});
  }
  if (control_->showingMarkups()) {
    Collaboration* collaboration = control_->GetCollaboration();
    const std::vector<MarkupRecord>& records = collaboration->records();
    for (size_t i = 0; i < records.size(); ++i) {
      w5_NODE* node = collaboration->NodeAt(i);
      // Only the node's own attached and hidden state is checked here.
      if (!node || !node->attached || (node->flags & W5_NODE_HIDDEN)) continue;
      double x, y;
      // Marks outside the view are left out, labels and all: only what shows
      // costs a frame anything.
      if (camera_.Project(records[i].position, w, h, &x, &y) && x >= -8 && y >= -8 && x <= w + 8 && y <= h + 8)
        overlay.marks.push_back({x, y, records[i].name, node == doc->selected() || (node->flags & W5_NODE_HIGHLIGHTED)});
    }
  }
  return overlay;
}

void T3DView::Click(int x, int y) {
  SceneDocument* doc = control_->GetScene();
  if (!doc) return;
  int w = window_.width(), h = window_.height();
  // Markup marks lie over the scene: they are hit first.
  if (control_->showingMarkups()) {
    Collaboration* collaboration = control_->GetCollaboration();
    const std::vector<MarkupRecord>& records = collaboration->records();
    for (size_t i = 0; i < records.size(); ++i) {
      double mx, my;
      w5_NODE* node = collaboration->NodeAt(i);
      // A click within 6 pixels of a mark's centre on each axis selects the mark's node, and the
      // first record in order wins.
      if (node && node->attached && camera_.Project(records[i].position, w, h, &mx, &my) && std::abs(mx - x) <= 6 &&
          std::abs(my - y) <= 6) {
        doc->Select(node);
        UpdateRender(0);
        return;
      }
    }
  }
  Vec3 origin, dir;
  // The ray goes through the clicked pixel. A miss passes a null node to Select.
  camera_.Ray(x, y, w, h, &origin, &dir);
  PickHit hit = PickNode(*doc->scene(), origin, dir);
  if (hit.node) {
    // The pick point, and the measured point while measuring, are set only on a hit.
    doc->SetPickPoint(hit.point);
    if (control_->measuring()) doc->AddMeasuredPoint(hit.point);
  }
  doc->Select(hit.node);
  UpdateRender(0);
}

bool T3DView::OnMessage(HWND hwnd, UINT message, WPARAM w, LPARAM l, LRESULT* result) {
  switch (message) {
    case WM_ERASEBKGND:
      *result = 1;
      return true;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      DrawFrame();
      renderer_.Present();
      EndPaint(hwnd, &ps);
      return true;
    }
    case WM_SIZE:
      // The window is only invalidated; the next paint reads the new size from window_.
      InvalidateRect(hwnd, nullptr, FALSE);
      return true;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      SetFocus(hwnd);
      // Capture keeps mouse moves and the release arriving even when the pointer leaves the
      // window.
      SetCapture(hwnd);
      pressed_ = true;
      moved_ = false;
      // The left button orbits (1), and the right and middle buttons both pan (2).
      button_ = message == WM_LBUTTONDOWN ? 1 : 2;
      pressAt_ = last_ = {GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      return true;
    case WM_MOUSEMOVE: {
      if (!pressed_) return false;
      POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      // Once the pointer moves more than 3 pixels from the press, the gesture stays a drag until
      // release.
      if (std::abs(p.x - pressAt_.x) > kClickSlop || std::abs(p.y - pressAt_.y) > kClickSlop) moved_ = true;
      if (!moved_) return true;
      double h = std::max(1, window_.height());
      // Deltas are taken from the last move and divided by the window height, so dragging one full
      // height orbits by 3 and pans by 1.
      double dx = p.x - last_.x, dy = p.y - last_.y;
      if (button_ == 1)
        camera_.Orbit(-dx / h * 3.0, -dy / h * 3.0);
      else
        camera_.Pan(dx / h, dy / h);
      last_ = p;
      UpdateRender(1);
      return true;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      if (!pressed_) return false;
      pressed_ = false;
      ReleaseCapture();
      // Only a left release without a drag counts as a click. Right and middle releases just end
      // the drag.
      if (!moved_ && message == WM_LBUTTONUP) Click(GET_X_LPARAM(l), GET_Y_LPARAM(l));
      return true;
    case WM_MOUSEWHEEL: {
      int delta = GET_WHEEL_DELTA_WPARAM(w);
      // One notch (120) passes 0.85 to Zoom, and one notch back passes 1/0.85. A delta of 240
      // gives 0.85², about 0.72.
      camera_.Zoom(std::pow(0.85, delta / 120.0));
      UpdateRender(1);
      return true;
    }
    case WM_GETDLGCODE:
      // Tab and the arrows are the view's even inside a dialog-like host.
      *result = DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS;
      return true;
    case WM_KEYDOWN:
      return OnKey(static_cast<UINT>(w));
  }
  return false;
}

// A view's window lies in the viewer's frame, which lies in the host.
static void FocusHostOf(HWND view) {
  // The host is two parents up, from view to frame to host. Nothing happens when the chain is
  // shorter.
  HWND frame = GetAncestor(view, GA_PARENT);
  HWND host = frame ? GetAncestor(frame, GA_PARENT) : nullptr;
  if (host) SetFocus(host);
}

// The keyboard's share of the mouse: arrows orbit, with Control they pan,
// + and - zoom, Home fits the scene. Tab either way gives the focus back to
// the host window: the view is the viewer's only stop in the tab order.
bool T3DView::OnKey(UINT key) {
  const double step = 0.1;
  const bool control = GetKeyState(VK_CONTROL) < 0;
  switch (key) {
    case VK_TAB:
      FocusHostOf(window_.hwnd());
      return true;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN: {
      // The arrows orbit by 0.3 or pan by 0.1, with the same signs as a mouse drag of that size.
      double x = key == VK_LEFT ? -step : key == VK_RIGHT ? step : 0;
      double y = key == VK_UP ? -step : key == VK_DOWN ? step : 0;
      if (control) camera_.Pan(-x, -y);
      else camera_.Orbit(-x * 3.0, -y * 3.0);
      break;
    }
    case VK_ADD:
    case VK_OEM_PLUS:
      camera_.Zoom(0.85);
      break;
    case VK_SUBTRACT:
    case VK_OEM_MINUS:
      camera_.Zoom(1 / 0.85);
      break;
    case VK_HOME:
      if (!control_->GetScene()) return true;
      // Fits the scene's world bounds at the window's aspect ratio, with both sides held at least
      // 1 so the division never uses zero.
      camera_.Fit(control_->GetScene()->scene()->WorldBounds(),
                  double(std::max(1, window_.width())) / std::max(1, window_.height()));
      break;
    default:
      return false;
  }
  UpdateRender(1);
  return true;
}

// --- T2DView ---

bool T2DView::Create(HWND parent) {
  auto handler = [this](HWND h, UINT m, WPARAM w, LPARAM l, LRESULT* r) { return OnMessage(h, m, w, l, r); };
  if (!window_.Create(parent, handler)) return false;
  // The 2D view starts hidden; ShowPicture switches between the two views.
  window_.SetVisible(false);
  return true;
}

namespace {
// The side of the picture a paint stretches, at most: more than any screen
// shows of it fitted into a window.
constexpr int kMaxDisplaySide = 2048;
}  // namespace

const Texture& T2DView::picture() const {
  // A static empty texture keeps the returned reference valid when no picture is set.
  static const Texture none;
  return picture_ ? picture_->texture : none;
}

void T2DView::SetPicture(std::shared_ptr<const SharedPicture> shared) {
  picture_ = std::move(shared);
  const Texture& picture = this->picture();
  hasPicture_ = picture.width > 0 && picture.height > 0;
  display_.clear();
  displayMemory_.Reset();
  displayWidth_ = displayHeight_ = 0;
  if (hasPicture_) {
    // The scale never exceeds 1: a 4096×1024 picture becomes 2048×512, while 800×600 keeps its
    // size.
    double scale = std::min(1.0, double(kMaxDisplaySide) / std::max(picture.width, picture.height));
    displayWidth_ = std::max(1, int(picture.width * scale));
    displayHeight_ = std::max(1, int(picture.height * scale));
    const size_t bytes = size_t(displayWidth_) * size_t(displayHeight_) * 4;
    // displayMemory_.Grow must grant the bytes and the resize must succeed. If either fails, the
    // sizes drop to 0, so the loop below copies no rows.
    bool made = displayMemory_.Grow(bytes);
    if (made) {
      try {
        display_.resize(bytes);
      } catch (...) {
        made = false;
      }
    }
    if (!made) {
      hasPicture_ = false;  // shown as an empty view rather than not at all
      displayWidth_ = displayHeight_ = 0;
      displayMemory_.Reset();
    }
    uint8_t* to = display_.data();
    for (int y = 0; y < displayHeight_; ++y) {
      // int64_t keeps y·height from overflowing int for large pictures. Each row and pixel is
      // picked by nearest-neighbour sampling.
      const uint8_t* row = &picture.rgba[size_t(int64_t(y) * picture.height / displayHeight_) * picture.width * 4];
      for (int x = 0; x < displayWidth_; ++x, to += 4) {
        const uint8_t* from = row + size_t(int64_t(x) * picture.width / displayWidth_) * 4;
        // RGBA becomes the BGRA byte order that a 32-bit DIB expects.
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = from[3];
      }
    }
  }
  if (window_.hwnd()) InvalidateRect(window_.hwnd(), nullptr, TRUE);
}

void T2DView::Clear() {
  picture_.reset();
  // Swapping with an empty vector frees the capacity, which clear would keep.
  std::vector<uint8_t>().swap(display_);
  displayMemory_.Reset();
  displayWidth_ = displayHeight_ = 0;
  hasPicture_ = false;
}

bool T2DView::OnMessage(HWND hwnd, UINT message, WPARAM w, LPARAM, LRESULT* result) {
  if (message == WM_ERASEBKGND) {
    *result = 1;
    return true;
  }
  if (message == WM_LBUTTONDOWN) SetFocus(hwnd);
  if (message == WM_GETDLGCODE) {
    *result = DLGC_WANTTAB;
    return true;
  }
  if (message == WM_KEYDOWN && w == VK_TAB) {
    FocusHostOf(hwnd);
    return true;
  }
  if (message != WM_PAINT) return false;
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  if (hasPicture_) {
    // Scaled to fit, aspect kept, centred.
    const Texture& picture = this->picture();
    // The scale uses the full picture size, while the blit reads the smaller display copy. A
    // 1600×800 picture in an 800×600 window gets scale 0.5 and is drawn at 800×400 from (0, 100).
    double scale = std::min(double(r.right) / picture.width, double(r.bottom) / picture.height);
    int w = int(picture.width * scale), h = int(picture.height * scale);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = displayWidth_;
    bi.bmiHeader.biHeight = -displayHeight_;  // first row at the top
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    // HALFTONE averages source pixels when shrinking instead of dropping them.
    SetStretchBltMode(dc, HALFTONE);
    StretchDIBits(dc, (r.right - w) / 2, (r.bottom - h) / 2, w, h, 0, 0, displayWidth_, displayHeight_, display_.data(),
                  &bi, DIB_RGB_COLORS, SRCCOPY);
  }
  EndPaint(hwnd, &ps);
  return true;
}

// --- MainWindow and the overlay groups ---

bool MainWindow::Create(HWND host, Control* control, std::wstring* error) {
  auto handler = [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
    // The frame only swallows background erases and lets every other message go.
    if (m != WM_ERASEBKGND) return false;
    *r = 1;
    return true;
  };
  if (!frame_.Create(host, handler)) {
    *error = L"the viewer's window cannot be created in the host window";
    return false;
  }
  // The host hands its keyboard focus on to the view, unless the focus is
  // just leaving the view for the host (a tab out of the viewer): the host
  // keeps it then, so that its own tab order goes on from there.
  frame_.SetParentHandler([this](HWND, UINT m, WPARAM w, LPARAM, LRESULT*) {
    HWND from = reinterpret_cast<HWND>(w);
    // The wParam of WM_SETFOCUS names the window losing focus, and IsChild tests whether it lies
    // anywhere under the frame. Returning false lets the host handle the message as well.
    if (m == WM_SETFOCUS && !(from && IsChild(frame_.hwnd(), from))) FocusView();
    return false;
  });
  // The 2D view is created only after the 3D view and its OpenGL context have succeeded.
  return sceneView_.Create(frame_.hwnd(), error) && pictureView_.Create(frame_.hwnd());
}

void MainWindow::FocusView() {
  // Focus goes to whichever view is visible, the 2D one when it is shown.
  HWND view = pictureView_.window_.IsVisible() ? pictureView_.window_.hwnd() : sceneView_.window_.hwnd();
  if (view) SetFocus(view);
}

void MainWindow::ShowPicture(bool picture) {
  pictureView_.window_.SetVisible(picture);
  // The two calls keep exactly one of the views visible.
  sceneView_.window_.SetVisible(!picture);
}

void MeasurementWidgetGroup::SetVisible(bool visible) {
  visible_ = visible;
  // Stores the flag, then asks the control to repaint with 0.
  control_->Repaint(0);
}

void TeamworkWidgetGroup::setVisible(bool visible) {
  visible_ = visible;
  // Stores the flag, then asks the control to repaint with 0.
  control_->Repaint(0);
}

void TransparentMainWindow::setTransparent(bool transparent) {
  transparent_ = transparent;
  // Stores the flag, then asks the control to repaint with 0, so DrawFrame picks the background
  // anew.
  control_->Repaint(0);
}

}  // namespace Lumiscope

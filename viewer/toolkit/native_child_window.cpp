/*
 * Creates a child window of its own class inside a given parent. It hooks the parent with a
 * subclass keyed by this object's address, so the child follows the parent's client size, and
 * sends the child's messages to a stored handler. The object pointer reaches the window through
 * the creation parameter and is kept in GWLP_USERDATA. If the parent is destroyed first, its
 * WM_NCDESTROY clears both handles, so a later Destroy has nothing left to do.
 */
#include "viewer/toolkit/native_child_window.h"

#include <commctrl.h>

namespace toolkit {
namespace {

const wchar_t kClassName[] = L"ToolkitNativeChildWindow";

bool RegisterClassOnce(WNDPROC proc) {
  // The lambda runs once per process, so only the first proc given is registered. A class that
  // already exists under this name counts as success.
  static bool registered = [proc] {
    WNDCLASSEXW wc = {sizeof(wc)};
    // Own DC: an OpenGL context is bound to the window's device context.
    wc.style = CS_OWNDC | CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

}  // namespace

NativeChildWindow::NativeChildWindow(Object* parent) : Object(parent) {}

NativeChildWindow::~NativeChildWindow() { Destroy(); }

bool NativeChildWindow::Create(HWND parentWindow, MessageHandler handler, DWORD extraStyle) {
  // A second Create first drops the earlier window and its subclass of the old parent.
  Destroy();
  if (!parentWindow || !IsWindow(parentWindow) || !RegisterClassOnce(&WindowProc)) return false;
  handler_ = std::move(handler);
  RECT r{};
  GetClientRect(parentWindow, &r);
  HWND hwnd = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | extraStyle,
                              0, 0, r.right, r.bottom, parentWindow, nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd) return false;
  hwnd_ = hwnd;
  parentWindow_ = parentWindow;
  followParent_ = true;
  // The subclass id is this object's address, which ParentSubclass casts back. Destroy removes the
  // subclass so no parent message reaches a gone object.
  SetWindowSubclass(parentWindow, &ParentSubclass, reinterpret_cast<UINT_PTR>(this), 0);
  return true;
}

void NativeChildWindow::Destroy() {
  if (parentWindow_) RemoveWindowSubclass(parentWindow_, &ParentSubclass, reinterpret_cast<UINT_PTR>(this));
  if (hwnd_) {
    // Cleared before DestroyWindow, so the messages sent during destruction find no object and get
    // default handling.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  hwnd_ = nullptr;
  parentWindow_ = nullptr;
}

void NativeChildWindow::SetGeometry(int x, int y, int width, int height) {
  followParent_ = false;
  if (hwnd_) MoveWindow(hwnd_, x, y, width, height, TRUE);
}

void NativeChildWindow::FollowParent() {
  followParent_ = true;
  FitParent();
}

void NativeChildWindow::SetVisible(bool visible) {
  if (hwnd_) ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE);
}

bool NativeChildWindow::IsVisible() const { return hwnd_ && IsWindowVisible(hwnd_); }

int NativeChildWindow::width() const {
  RECT r{};
  if (hwnd_) GetClientRect(hwnd_, &r);
  // With no window the rectangle stays zero, so width and height read 0.
  return r.right;
}

int NativeChildWindow::height() const {
  RECT r{};
  if (hwnd_) GetClientRect(hwnd_, &r);
  return r.bottom;
}

void NativeChildWindow::FitParent() {
  if (!hwnd_ || !followParent_) return;
  RECT r{};
  GetClientRect(parentWindow_, &r);
  MoveWindow(hwnd_, 0, 0, r.right, r.bottom, TRUE);
}

LRESULT CALLBACK NativeChildWindow::WindowProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Messages sent before WM_NCCREATE find no pointer and get default handling.
  auto* self = reinterpret_cast<NativeChildWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && self->handler_) {
    LRESULT result = 0;
    if (self->handler_(hwnd, message, w, l, &result)) return result;
  }
  return DefWindowProcW(hwnd, message, w, l);
}

LRESULT CALLBACK NativeChildWindow::ParentSubclass(HWND hwnd, UINT message, WPARAM w, LPARAM l, UINT_PTR id, DWORD_PTR) {
  auto* self = reinterpret_cast<NativeChildWindow*>(id);
  // Fitting runs before parentHandler_, so a handler that ends WM_SIZE does not stop the child
  // from following.
  if (message == WM_SIZE) self->FitParent();
  // WM_NCDESTROY is never handed to parentHandler_, so the cleanup below always runs.
  if (self->parentHandler_ && message != WM_NCDESTROY) {
    LRESULT result = 0;
    if (self->parentHandler_(hwnd, message, w, l, &result)) return result;
  }
  if (message == WM_NCDESTROY) {
    // The parent goes first: the child window goes with it.
    RemoveWindowSubclass(hwnd, &ParentSubclass, id);
    self->hwnd_ = nullptr;
    self->parentWindow_ = nullptr;
  }
  return DefSubclassProc(hwnd, message, w, l);
}

}  // namespace toolkit

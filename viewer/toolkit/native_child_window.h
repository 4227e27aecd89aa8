#pragma once
// A toolkit object that owns a native child window inside a parent window it
// is given: it creates the window, keeps it the size of the parent's client
// area (by watching the parent's WM_SIZE through a window subclass) unless a
// size is set by hand, and hands every message of the child to its owner.
// Lives on the thread that created it; the window belongs to that thread.
#include <windows.h>

#include <functional>

#include "viewer/toolkit/object.h"

namespace toolkit {

class NativeChildWindow : public Object {
 public:
  // Returns true when it handled the message, with the result in *result;
  // otherwise the default window procedure runs.
  using MessageHandler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT* result)>;

  explicit NativeChildWindow(Object* parent = nullptr);
  ~NativeChildWindow() override;

  // Creates the child window in `parentWindow`, filling its client area.
  // False (and no window) when the parent is not a window or creation fails.
  bool Create(HWND parentWindow, MessageHandler handler, DWORD extraStyle = 0);
  void Destroy();

  HWND hwnd() const { return hwnd_; }
  HWND parentWindow() const { return parentWindow_; }
  // Places the window in its parent's client coordinates; from then on it no
  // longer follows the parent's size, until FollowParent().
  void SetGeometry(int x, int y, int width, int height);
  void FollowParent();
  // Sees the parent's messages first (its size changes are followed all the
  // same); returning true ends a message there with *result.
  void SetParentHandler(MessageHandler handler) { parentHandler_ = std::move(handler); }
  void SetVisible(bool visible);
  bool IsVisible() const;
  int width() const;
  int height() const;

 private:
  static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK ParentSubclass(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  void FitParent();

  HWND hwnd_ = nullptr;
  HWND parentWindow_ = nullptr;
  bool followParent_ = true;
  MessageHandler handler_;
  MessageHandler parentHandler_;
};

}  // namespace toolkit

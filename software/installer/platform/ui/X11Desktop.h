#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "platform/ui/Desktop.h"

namespace platform::ui {

// The desktop on an X11 display through Xlib: borderless fixed-size windows, images shown with
// MIT-SHM shared-memory blits (a plain XPutImage where the server cannot share memory, as over
// a remote connection), moving by the window manager's _NET_WM_MOVERESIZE or by hand, the
// icon, cursors from the cursor font, keys, and the window manager's close request.
class X11Desktop : public Desktop {
 public:
  // Null when the display cannot be opened or does not answer in time
  // (sysinfo::OpenDisplay).
  static std::unique_ptr<X11Desktop> Open(const char* name);
  ~X11Desktop() override;

  // The server's resources (the RESOURCE_MANAGER text the connection read when it opened);
  // empty when there are none.
  std::string Resources() const;

  bool headless() const override { return false; }
  int fd() const override;
  void Flush() override;
  bool HasQueuedInput() override;
  bool ReadInput(std::deque<InputEvent>& out) override;

  NativeWindow CreateWindow(const std::string& title, gfx::Size size, NativeWindow owner) override;
  void DestroyWindow(NativeWindow window) override;
  void Show(NativeWindow window) override;
  void Hide(NativeWindow window) override;
  void Raise(NativeWindow window) override;
  void Resize(NativeWindow window, gfx::Size size) override;
  void Move(NativeWindow window, gfx::Point at) override;
  gfx::Point Position(NativeWindow window) override;
  gfx::Rect WorkArea() override;
  void SetTitle(NativeWindow window, const std::string& title) override;
  void SetIcon(NativeWindow window, const gfx::Bitmap& icon) override;
  void SetCursor(NativeWindow window, Cursor cursor) override;
  void Present(NativeWindow window, const gfx::Bitmap& pixels) override;
  std::uint32_t PresentedPixel(NativeWindow window, int x, int y) override;
  bool BeginMove(NativeWindow window) override;
  bool ShowEarly(const std::string& title,
                 gfx::Size size,
                 std::span<const std::uint32_t> pixels) override;
  void HideEarly() override;

  // Whether images go through shared memory (false after the server refused it).
  bool SharesMemory() const;

 private:
  struct State;
  // Present of `size` pixels; `early` marks the picture ShowEarly shows.
  void PresentPixels(NativeWindow window, const std::uint32_t* pixels, gfx::Size size, bool early);
  explicit X11Desktop(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::ui

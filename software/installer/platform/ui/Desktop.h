#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Geometry.h"
#include "platform/ui/InputEvent.h"

namespace platform::ui {

// What the UI loop needs from the desktop: fixed-size borderless windows that show one image
// each, their input, and a file descriptor to wait on. Two kinds exist: the X11 display and a
// headless one that keeps everything in memory (tests, tools, no DISPLAY). UI thread only.
class Desktop {
 public:
  // The X11 display named by DISPLAY, or the headless desktop when DISPLAY is unset or empty or
  // ZELVON_UI=headless. Throws std::runtime_error when DISPLAY names a display that cannot be
  // opened or does not answer within sysinfo::kDisplayDeadline.
  // A desktop opened early with OpenEarly and not taken yet is returned first.
  static std::unique_ptr<Desktop> Open();
  // Opens the desktop now, for the next Open (the loop's) to take over; later calls return the
  // same one until then. Null when Open would throw. UI thread, before the loop exists.
  static Desktop* OpenEarly();
  virtual ~Desktop() = default;

  virtual bool headless() const = 0;
  // Readable when input may be waiting; -1 when there is nothing to wait on.
  virtual int fd() const = 0;
  // Sends what is buffered to the display server.
  virtual void Flush() = 0;
  // Whether input already read from the connection waits to be taken.
  virtual bool HasQueuedInput() = 0;
  // Appends the next piece of input, if any arrived, to `out` without blocking; false when
  // none did.
  virtual bool ReadInput(std::deque<InputEvent>& out) = 0;

  // A hidden window; `owner` (or 0) is the window it belongs to.
  virtual NativeWindow CreateWindow(const std::string& title,
                                    gfx::Size size,
                                    NativeWindow owner) = 0;
  virtual void DestroyWindow(NativeWindow window) = 0;
  // Maps the window, raises it and gives it the keyboard focus.
  virtual void Show(NativeWindow window) = 0;
  virtual void Hide(NativeWindow window) = 0;
  virtual void Raise(NativeWindow window) = 0;
  virtual void Resize(NativeWindow window, gfx::Size size) = 0;
  // Top-left corner on the screen.
  virtual void Move(NativeWindow window, gfx::Point at) = 0;
  virtual gfx::Point Position(NativeWindow window) = 0;
  // The area windows are centred in when they have no owner.
  virtual gfx::Rect WorkArea() = 0;
  virtual void SetTitle(NativeWindow window, const std::string& title) = 0;
  // `icon` holds premultiplied ARGB pixels.
  virtual void SetIcon(NativeWindow window, const gfx::Bitmap& icon) = 0;
  virtual void SetCursor(NativeWindow window, Cursor cursor) = 0;
  // Shows `pixels` (opaque premultiplied ARGB) in the window.
  virtual void Present(NativeWindow window, const gfx::Bitmap& pixels) = 0;
  // The ARGB pixel at (x, y) of the image last presented in the window; 0 outside it.
  virtual std::uint32_t PresentedPixel(NativeWindow window, int x, int y) = 0;
  // Shows `pixels` (`size` opaque premultiplied ARGB pixels, row by row, which must stay as
  // they are until the window is given another image or destroyed) at once in a new top-level
  // window, made as CreateWindow(title, size, 0), moved to the middle of the work area and shown,
  // and waits until the server has the picture on the screen (200 ms at most). The next
  // CreateWindow of that title and size without an owner takes this window over as it is, so that a
  // program can show a picture of its first screen before it can draw it. False when this desktop
  // cannot (headless), the pixels are not of that size or the window could not be made.
  virtual bool ShowEarly(const std::string& title,
                         gfx::Size size,
                         std::span<const std::uint32_t> pixels) {
    static_cast<void>(title);
    static_cast<void>(size);
    static_cast<void>(pixels);
    return false;
  }
  // Withdraws the window ShowEarly showed, if nothing has taken it over yet: for a question
  // that must come before the window it pictures. Taking it over and showing it still work.
  virtual void HideEarly() {}
  // Moves the window with the pointer from the button press just read until the button is
  // released; false when this display cannot (the press then goes to the widgets).
  virtual bool BeginMove(NativeWindow window) = 0;
};

}  // namespace platform::ui

#pragma once

#include <memory>
#include <string>

#include "platform/gfx/Bitmap.h"
#include "platform/ui/InputEvent.h"
#include "platform/ui/Window.h"

namespace platform::ui {

// A borderless top-level window of fixed size in device pixels, created hidden and centred over
// its owner (or the screen). Its widget tree paints into an off-screen bitmap that is shown in
// one piece. Default painting fills the window white. The desktop sees a window without
// decorations; a press on the caption band moves it.
class TopLevelWindow : public Window {
 public:
  TopLevelWindow(std::string title, gfx::Size size, TopLevelWindow* owner = nullptr);
  ~TopLevelWindow() override;

  TopLevelWindow* owner() const { return owner_; }
  // Shows the window, brings it to the front and gives it the keyboard focus.
  void Show();
  void Hide();
  bool shown() const { return shown_; }
  // Changes the size (device pixels) and centres the window again over its owner or the screen.
  void Resize(gfx::Size size);
  gfx::Point ScreenPosition() const;

  // A disabled window ignores mouse and keys (an owner while a modal window runs).
  void SetEnabled(bool enabled);
  bool enabled() const { return enabled_; }

  void SetIcon(const gfx::Bitmap& icon);
  // Pressing in `band` (window coordinates) where no child widget lies drags the window.
  void SetCaptionBand(gfx::Rect band) { caption_band_ = band; }
  gfx::Rect caption_band() const { return caption_band_; }
  // Whether a press at `point` drags the window: inside the band and on no child widget.
  bool IsDragPoint(gfx::Point point);

  // Runs the window modally: disables the owner, shows the window and runs a nested loop until
  // EndModal. Returns EndModal's result, or `result_when_closing` when the UI closes first.
  int RunModal(int result_when_closing);
  void EndModal(int result);
  bool in_modal_loop() const { return in_modal_; }

  // Called when the system asks to close the window (a window manager's close command).
  virtual void OnCloseRequest() {}

  // Paints the whole tree now and returns the pixels (also used by tests and the gallery).
  const gfx::Bitmap& Render();
  // Paints the tree and shows it on the screen when shown.
  void Repaint();
  bool TreeNeedsPaint();
  int paint_count() const { return paint_count_; }
  // The ARGB pixel at (x, y) of what the window shows on the screen; 0 when it shows nothing.
  std::uint32_t ScreenPixelForTesting(int x, int y) const;

  // The desktop's handle of this window.
  NativeWindow native_window() const { return native_; }
  Window* hover() const { return hover_; }
  void set_hover(Window* window) { hover_ = window; }

  void OnPaint(gfx::Canvas& canvas) override;
  // The window text is the title the desktop shows for the window.
  void OnTextChanged() override;

 private:
  void Center();

  TopLevelWindow* owner_;
  NativeWindow native_ = 0;
  bool shown_ = false;
  bool enabled_ = true;
  bool in_modal_ = false;
  bool modal_ended_ = false;
  int modal_result_ = 0;
  gfx::Rect caption_band_;
  gfx::Bitmap back_buffer_;
  int paint_count_ = 0;
  Window* hover_ = nullptr;
};

}  // namespace platform::ui

#pragma once

// The click rule of the clickable widgets: a press on the widget arms it (and captures the
// mouse); the next release disarms it and is a click only when it lands inside the widget.
// Leaving while pressed and coming back before the release still clicks.
namespace ui {

class ClickRule {
 public:
  void Press() { pressed_ = true; }
  // true when the release completes a click.
  bool Release(bool inside) {
    const bool click = pressed_ && inside;
    pressed_ = false;
    return click;
  }
  bool pressed() const { return pressed_; }

 private:
  bool pressed_ = false;
};

}  // namespace ui

#pragma once

#include <string>

#include "platform/ui/Window.h"
#include "ui/ClickRule.h"
#include "ui/Style.h"

namespace ui {

// A rounded push button: red face with a white label (primary) or grey face with a black label
// (secondary); the face darkens while the mouse is over it. A click (ClickRule) posts
// OnCommand(id) to the parent. The label is the window text; a new text shows from the next
// repaint on. There is no pressed look and no keyboard handling.
class SButton : public platform::ui::Window {
 public:
  // `rect` in design pixels.
  SButton(std::string label,
          platform::gfx::Rect rect,
          bool secondary,
          platform::ui::Window* parent,
          int id);
  SButton(std::string label,
          platform::gfx::Point position,
          platform::gfx::Size size,
          bool secondary,
          platform::ui::Window* parent,
          int id);

  bool hovered() const { return hovered_; }
  bool pressed() const { return click_.pressed(); }
  std::uint32_t face_colour() const { return hovered_ ? hover_colour_ : face_colour_; }
  // The corner radius in device pixels: UiScale() * 4 - 1.
  static float CornerRadius();

  void OnPaint(platform::gfx::Canvas& canvas) override;
  void OnMouseMove(platform::gfx::Point point) override;
  void OnMouseLeave() override;
  void OnLButtonDown(platform::gfx::Point point) override;
  void OnLButtonUp(platform::gfx::Point point) override;

 private:
  std::uint32_t face_colour_;
  std::uint32_t hover_colour_;
  std::uint32_t label_colour_;
  bool hovered_ = false;
  ClickRule click_;
};

}  // namespace ui

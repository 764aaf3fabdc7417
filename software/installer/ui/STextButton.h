#pragma once

#include <string>

#include "platform/ui/Window.h"
#include "ui/ClickRule.h"

namespace ui {

// An underlined 12-pixel link text in 0xFF404040 with a hand cursor, drawn straight over its
// parent (no background). A click (ClickRule) posts OnCommand(id) to the parent.
class STextButton : public platform::ui::Window {
 public:
  // `rect` in design pixels.
  STextButton(std::string text, platform::gfx::Rect rect, platform::ui::Window* parent, int id);

  bool pressed() const { return click_.pressed(); }

  void OnPaint(platform::gfx::Canvas& canvas) override;
  void OnLButtonDown(platform::gfx::Point point) override;
  void OnLButtonUp(platform::gfx::Point point) override;

 private:
  platform::gfx::Font font_;
  ClickRule click_;
};

}  // namespace ui

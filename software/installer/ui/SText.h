#pragma once

#include <string>

#include "platform/ui/Window.h"
#include "ui/Style.h"

namespace ui {

// A static text: white background, "Arial" in the given style, top-left aligned, wrapped at
// word boundaries inside its rectangle and cut at its bottom edge. SetText repaints at once.
class SText : public platform::ui::Window {
 public:
  // Position and size in design pixels.
  SText(std::string text,
        platform::gfx::Point position,
        platform::gfx::Size size,
        TextStyle style,
        platform::ui::Window* parent,
        int id);

  const TextStyle& style() const { return style_; }

  void OnPaint(platform::gfx::Canvas& canvas) override;
  void OnTextChanged() override { Invalidate(); }

 private:
  TextStyle style_;
  platform::gfx::Font font_;
};

}  // namespace ui

#include "ui/SText.h"

#include "ui/Dpi.h"

namespace ui {

SText::SText(std::string text,
             platform::gfx::Point position,
             platform::gfx::Size size,
             TextStyle style,
             platform::ui::Window* parent,
             int id)
    : Window(parent,
             id,
             ScaleRect(platform::gfx::Rect::FromPointSize(position, size)),
             std::move(text)),
      style_(style),
      font_(UiFont(static_cast<float>(style.size), style.style)) {}

void SText::OnPaint(platform::gfx::Canvas& canvas) {
  const platform::gfx::RectF client{0, 0, static_cast<float>(rect().Width()),
                                    static_cast<float>(rect().Height())};
  canvas.FillRect(client, colours::kWhite);
  canvas.DrawText(text(), client, font_, style_.colour);
}

}  // namespace ui

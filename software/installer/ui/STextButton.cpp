#include "ui/STextButton.h"

#include "ui/Dpi.h"
#include "ui/Style.h"

namespace ui {

STextButton::STextButton(std::string text,
                         platform::gfx::Rect rect,
                         platform::ui::Window* parent,
                         int id)
    : Window(parent, id, ScaleRect(rect), std::move(text)),
      font_(UiFont(12, platform::gfx::kUnderline)) {
  SetCursor(platform::ui::Cursor::kHand);
}

void STextButton::OnPaint(platform::gfx::Canvas& canvas) {
  canvas.DrawText(text(),
                  {0, 0, static_cast<float>(rect().Width()), static_cast<float>(rect().Height())},
                  font_, colours::kMutedText);
}

void STextButton::OnLButtonDown(platform::gfx::Point) {
  click_.Press();
  SetCapture();
}

void STextButton::OnLButtonUp(platform::gfx::Point point) {
  ReleaseCapture();
  if (click_.Release(ClientRect().Contains(point)))
    PostCommand();
}

}  // namespace ui

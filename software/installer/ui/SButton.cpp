#include "ui/SButton.h"

#include "ui/Dpi.h"

namespace ui {

using platform::gfx::Path;
using platform::gfx::RectF;

SButton::SButton(std::string label,
                 platform::gfx::Rect rect,
                 bool secondary,
                 platform::ui::Window* parent,
                 int id)
    : Window(parent, id, ScaleRect(rect), std::move(label)),
      face_colour_(secondary ? colours::kSecondary : colours::kPrimary),
      hover_colour_(secondary ? colours::kSecondaryHover : colours::kPrimaryHover),
      label_colour_(secondary ? colours::kBlack : colours::kWhite) {}

SButton::SButton(std::string label,
                 platform::gfx::Point position,
                 platform::gfx::Size size,
                 bool secondary,
                 platform::ui::Window* parent,
                 int id)
    : SButton(std::move(label),
              platform::gfx::Rect::FromPointSize(position, size),
              secondary,
              parent,
              id) {}

float SButton::CornerRadius() {
  return UiScale() * 4 - 1;
}

void SButton::OnPaint(platform::gfx::Canvas& canvas) {
  const float width = static_cast<float>(rect().Width());
  const float height = static_cast<float>(rect().Height());
  canvas.FillRect({0, 0, width, height}, colours::kWhite);
  const RectF face{1, 1, width - 3, height - 3};
  const Path outline = Path::RoundedRect(face, CornerRadius());
  // The 3-wide outline in the face colour grows the face by 1.5 pixels on every side.
  canvas.FillPath(outline, face_colour());
  canvas.StrokePath(outline, 3.0f, face_colour());
  canvas.DrawText(text(), {0, 0, width, height}, UiFont(13), label_colour_,
                  platform::gfx::Align::kCenter, platform::gfx::Align::kCenter);
}

void SButton::OnMouseMove(platform::gfx::Point) {
  if (hovered_)
    return;
  hovered_ = true;
  Invalidate();
}

void SButton::OnMouseLeave() {
  hovered_ = false;
  Invalidate();
}

void SButton::OnLButtonDown(platform::gfx::Point) {
  click_.Press();
  SetCapture();
}

void SButton::OnLButtonUp(platform::gfx::Point point) {
  ReleaseCapture();
  if (click_.Release(ClientRect().Contains(point)))
    PostCommand();
}

}  // namespace ui

#include "ui/SvgViewer.h"

#include "ui/Dpi.h"
#include "ui/Pictures.h"
#include "ui/Style.h"

namespace ui {

SvgViewer::SvgViewer(platform::gfx::Point position,
                     platform::gfx::Size size,
                     int resource_id,
                     platform::ui::Window* parent,
                     int id)
    : Window(parent, id, ScaleRect(platform::gfx::Rect::FromPointSize(position, size))) {
  const auto document = FindPicture(resource_id);
  if (!document.empty())
    picture_ = RenderPicture(document, rect().Width(), rect().Height());
}

void SvgViewer::OnPaint(platform::gfx::Canvas& canvas) {
  if (!picture_) {
    canvas.FillRect({0, 0, static_cast<float>(rect().Width()), static_cast<float>(rect().Height())},
                    colours::kWhite);
    return;
  }
  canvas.CopyBitmap(*picture_, {0, 0, rect().Width(), rect().Height()}, 0, 0);
}

}  // namespace ui

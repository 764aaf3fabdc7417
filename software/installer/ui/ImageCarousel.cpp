#include "ui/ImageCarousel.h"

#include <span>

#include "ui/Dpi.h"
#include "ui/Pictures.h"

namespace ui {

ImageCarousel::ImageCarousel(platform::ui::Window* parent)
    : Window(parent, kControlId, ScaleRect({0, 0, 350, 500})) {
  LoadPicture();
  SetTimer(kTimerId, kInterval);
}

void ImageCarousel::LoadPicture() {
  auto document = FindPicture(kCarouselFirst + index_);
  if (document.empty()) {
    document = std::span(reinterpret_cast<const std::uint8_t*>(kFallbackDocument),
                         sizeof(kFallbackDocument) - 1);
  }
  // A document that does not parse leaves the previous picture in place.
  if (auto rendered = RenderPicture(document, rect().Width(), rect().Height())) {
    picture_ = std::move(rendered);
  }
}

void ImageCarousel::OnTimer(int id) {
  if (id != kTimerId)
    return;
  index_ = index_ == 0 ? 1 : index_ == 1 ? 2 : 0;
  LoadPicture();
  Invalidate();
}

void ImageCarousel::OnPaint(platform::gfx::Canvas& canvas) {
  if (!picture_)
    return;
  canvas.CopyBitmap(*picture_, {1, 1, 1 + picture_->width(), 1 + picture_->height() - 2}, 1, 1);
}

}  // namespace ui

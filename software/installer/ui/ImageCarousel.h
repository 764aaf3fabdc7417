#pragma once

#include <chrono>
#include <optional>

#include "platform/gfx/Bitmap.h"
#include "platform/ui/Window.h"

namespace ui {

// The install screen's picture carousel: resources 132, 133, 134 in turn, switching every
// 7 seconds on kTimerId, each rendered afresh at the widget's device size (350 x 500 design
// pixels at (0, 0), control kControlId). A missing resource shows the empty fallback document;
// a document that does not parse keeps the previous picture. The copy to the screen starts at
// (1, 1) and is two rows shorter than the picture, leaving the edges to the parent.
class ImageCarousel : public platform::ui::Window {
 public:
  static constexpr int kControlId = 1000;
  static constexpr int kTimerId = 1000;
  static constexpr std::chrono::milliseconds kInterval{7000};
  // Shown when a carousel resource is missing: a document without visible content.
  static constexpr char kFallbackDocument[] = "<svg><path d=\"M0,0\" /></svg>";

  explicit ImageCarousel(platform::ui::Window* parent);

  // 0, 1 or 2: the picture shown is resource 132 + index.
  int index() const { return index_; }
  const std::optional<platform::gfx::Bitmap>& picture() const { return picture_; }

  void OnPaint(platform::gfx::Canvas& canvas) override;
  void OnTimer(int id) override;

 private:
  void LoadPicture();

  int index_ = 0;
  std::optional<platform::gfx::Bitmap> picture_;
};

}  // namespace ui

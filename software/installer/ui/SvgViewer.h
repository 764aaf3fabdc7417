#pragma once

#include <optional>

#include "platform/gfx/Bitmap.h"
#include "platform/ui/Window.h"

namespace ui {

// Shows one SVG picture, rendered once at creation to the widget's device size (stretched
// independently in width and height). Without the resource, or with a document that does not
// parse, it holds no picture and paints white.
class SvgViewer : public platform::ui::Window {
 public:
  // Position and size in design pixels; `resource_id` of type "SVG".
  SvgViewer(platform::gfx::Point position,
            platform::gfx::Size size,
            int resource_id,
            platform::ui::Window* parent,
            int id);

  bool has_picture() const { return picture_.has_value(); }

  void OnPaint(platform::gfx::Canvas& canvas) override;

 private:
  std::optional<platform::gfx::Bitmap> picture_;
};

}  // namespace ui

#include "platform/gfx/Canvas.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace platform::gfx {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

void SetColor(cairo_t* cr, Color color) {
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                        (color & 0xFF) / 255.0, ((color >> 24) & 0xFF) / 255.0);
}

void AppendPath(cairo_t* cr, const Path& path) {
  cairo_new_path(cr);
  for (const Path::Segment& s : path.segments()) {
    switch (s.kind) {
      case Path::Segment::kArc: {
        // a, b, c, d: bounds; e: start; f: sweep (degrees).
        if (s.c <= 0 || s.d <= 0)
          break;
        cairo_save(cr);
        cairo_translate(cr, s.a + s.c / 2.0, s.b + s.d / 2.0);
        cairo_scale(cr, s.c / 2.0, s.d / 2.0);
        const double from = s.e * kDegree;
        const double to = (s.e + s.f) * kDegree;
        if (s.f >= 0) {
          cairo_arc(cr, 0, 0, 1, from, to);
        } else {
          cairo_arc_negative(cr, 0, 0, 1, from, to);
        }
        cairo_restore(cr);
        break;
      }
      case Path::Segment::kLine:
        if (cairo_has_current_point(cr)) {
          cairo_line_to(cr, s.a, s.b);
        } else {
          cairo_move_to(cr, s.a, s.b);
        }
        cairo_line_to(cr, s.c, s.d);
        break;
      case Path::Segment::kClose:
        cairo_close_path(cr);
        break;
    }
  }
}

cairo_font_options_t* TextFontOptions() {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  return options;
}

PangoContext* NewTextContext(cairo_t* cr) {
  PangoContext* context = pango_cairo_create_context(cr);
  cairo_font_options_t* options = TextFontOptions();
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  return context;
}

// A layout of `text` in `font`, wrapped at `width` device pixels (no wrap when not positive).
PangoLayout* NewLayout(PangoContext* context,
                       std::string_view text,
                       const Font& font,
                       float width,
                       Align horizontal) {
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* description = pango_font_description_new();
  const std::string family(font.family);
  pango_font_description_set_family(description, family.c_str());
  pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
  pango_font_description_set_weight(description,
                                    font.style & kBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description,
                                   font.style & kItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  if (font.style & kUnderline) {
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
  }
  if (width > 0) {
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  pango_layout_set_alignment(layout, horizontal == Align::kNear     ? PANGO_ALIGN_LEFT
                                     : horizontal == Align::kCenter ? PANGO_ALIGN_CENTER
                                                                    : PANGO_ALIGN_RIGHT);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  return layout;
}

cairo_surface_t* SurfaceFor(Bitmap& bitmap) {
  return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(bitmap.data()),
                                             CAIRO_FORMAT_ARGB32, bitmap.width(), bitmap.height(),
                                             bitmap.stride());
}

}  // namespace

void Path::AddArc(RectF bounds, float start_degrees, float sweep_degrees) {
  segments_.push_back({Segment::kArc, bounds.x, bounds.y, bounds.width, bounds.height,
                       start_degrees, sweep_degrees});
}

void Path::AddLine(float x0, float y0, float x1, float y1) {
  segments_.push_back({Segment::kLine, x0, y0, x1, y1, 0, 0});
}

void Path::Close() {
  segments_.push_back({Segment::kClose, 0, 0, 0, 0, 0, 0});
}

Path Path::RoundedRect(RectF rect, float radius) {
  const float d = 2 * radius;
  const float right = rect.x + rect.width;
  const float bottom = rect.y + rect.height;
  Path path;
  path.AddLine(rect.x + radius, rect.y, right - radius, rect.y);
  path.AddArc({right - d, rect.y, d, d}, 270, 90);
  path.AddLine(right, rect.y + radius, right, bottom - radius);
  path.AddArc({right - d, bottom - d, d, d}, 0, 90);
  path.AddLine(right - radius, bottom, rect.x + radius, bottom);
  path.AddArc({rect.x, bottom - d, d, d}, 90, 90);
  path.AddLine(rect.x, bottom - radius, rect.x, rect.y + radius);
  path.AddArc({rect.x, rect.y, d, d}, 180, 90);
  path.Close();
  return path;
}

struct Canvas::Impl {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PangoContext* text = nullptr;
};

Canvas::Canvas(Bitmap& target) : impl_(std::make_unique<Impl>()) {
  impl_->surface = SurfaceFor(target);
  impl_->cr = cairo_create(impl_->surface);
  cairo_set_antialias(impl_->cr, CAIRO_ANTIALIAS_BEST);
  impl_->text = NewTextContext(impl_->cr);
}

Canvas::~Canvas() {
  g_object_unref(impl_->text);
  cairo_destroy(impl_->cr);
  cairo_surface_flush(impl_->surface);
  cairo_surface_destroy(impl_->surface);
}

void Canvas::Save() {
  cairo_save(impl_->cr);
}
void Canvas::Restore() {
  cairo_restore(impl_->cr);
}
void Canvas::Translate(float dx, float dy) {
  cairo_translate(impl_->cr, dx, dy);
}

void Canvas::ClipRect(RectF rect) {
  cairo_new_path(impl_->cr);
  cairo_rectangle(impl_->cr, rect.x, rect.y, rect.width, rect.height);
  cairo_clip(impl_->cr);
}

void Canvas::FillRect(RectF rect, Color color) {
  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  SetColor(cr, color);
  cairo_new_path(cr);
  cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

void Canvas::FillPath(const Path& path, Color color) {
  cairo_t* cr = impl_->cr;
  AppendPath(cr, path);
  SetColor(cr, color);
  cairo_fill(cr);
}

void Canvas::StrokePath(const Path& path, float width, Color color, LineCap cap) {
  cairo_t* cr = impl_->cr;
  AppendPath(cr, path);
  SetColor(cr, color);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, cap == LineCap::kRound ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_stroke(cr);
}

void Canvas::DrawLine(float x0,
                      float y0,
                      float x1,
                      float y1,
                      float width,
                      Color color,
                      LineCap start_cap,
                      LineCap end_cap) {
  cairo_t* cr = impl_->cr;
  const double half = width / 2.0;
  const double dx = x1 - x0;
  const double dy = y1 - y0;
  const double length = std::hypot(dx, dy);
  cairo_new_path(cr);
  SetColor(cr, color);
  if (length == 0) {
    if (start_cap == LineCap::kRound || end_cap == LineCap::kRound) {
      cairo_arc(cr, x0, y0, half, 0, 2 * std::numbers::pi);
      cairo_fill(cr);
    }
    return;
  }
  // The outline of the stroke as one figure, so the caps never overlap the body.
  const double angle = std::atan2(dy, dx);
  const double nx = -dy / length * half;
  const double ny = dx / length * half;
  cairo_move_to(cr, x0 + nx, y0 + ny);
  cairo_line_to(cr, x1 + nx, y1 + ny);
  if (end_cap == LineCap::kRound) {
    cairo_arc_negative(cr, x1, y1, half, angle + std::numbers::pi / 2,
                       angle - std::numbers::pi / 2);
  } else {
    cairo_line_to(cr, x1 - nx, y1 - ny);
  }
  cairo_line_to(cr, x0 - nx, y0 - ny);
  if (start_cap == LineCap::kRound) {
    cairo_arc_negative(cr, x0, y0, half, angle - std::numbers::pi / 2,
                       angle - 3 * std::numbers::pi / 2);
  }
  cairo_close_path(cr);
  cairo_fill(cr);
}

void Canvas::DrawText(std::string_view text,
                      RectF layout_rect,
                      const Font& font,
                      Color color,
                      Align horizontal,
                      Align vertical) {
  if (text.empty() || layout_rect.width <= 0 || layout_rect.height <= 0)
    return;
  cairo_t* cr = impl_->cr;
  pango_cairo_update_context(cr, impl_->text);
  PangoLayout* layout = NewLayout(impl_->text, text, font, layout_rect.width, horizontal);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  const double text_height = static_cast<double>(logical.height) / PANGO_SCALE;
  double offset = 0;
  if (vertical == Align::kCenter)
    offset = (layout_rect.height - text_height) / 2;
  if (vertical == Align::kFar)
    offset = layout_rect.height - text_height;
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, layout_rect.x, layout_rect.y, layout_rect.width, layout_rect.height);
  cairo_clip(cr);
  SetColor(cr, color);
  cairo_move_to(cr, layout_rect.x, layout_rect.y + offset);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

void Canvas::CopyBitmap(const Bitmap& bitmap, Rect source, int x, int y) {
  // Only pixels the bitmap has are copied; the rest of the target stays as it is.
  const int left = std::max(source.left, 0);
  const int top = std::max(source.top, 0);
  x += left - source.left;
  y += top - source.top;
  source = {left, top, std::min(source.right, bitmap.width()),
            std::min(source.bottom, bitmap.height())};
  if (source.Width() <= 0 || source.Height() <= 0)
    return;
  cairo_t* cr = impl_->cr;
  cairo_surface_t* src = SurfaceFor(const_cast<Bitmap&>(bitmap));
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, src, x - source.left, y - source.top);
  cairo_new_path(cr);
  cairo_rectangle(cr, x, y, source.Width(), source.Height());
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(src);
}

SizeF MeasureText(std::string_view text, const Font& font, float max_width, float max_height) {
  // One measuring context per thread: the default font map is per thread too.
  struct Measurer {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    PangoContext* context = NewTextContext(cr);
    ~Measurer() {
      g_object_unref(context);
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
    }
  };
  thread_local Measurer measurer;
  if (text.empty())
    return {};
  PangoLayout* layout = NewLayout(measurer.context, text, font, max_width, Align::kNear);
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  double width = 0;
  double height = 0;
  bool first = true;
  do {
    PangoRectangle line;
    pango_layout_iter_get_line_extents(iter, nullptr, &line);
    const double bottom = static_cast<double>(line.y + line.height) / PANGO_SCALE;
    if (!first && bottom > max_height)
      break;
    width = std::max(width, static_cast<double>(line.x + line.width) / PANGO_SCALE);
    height = std::min<double>(bottom, std::max<double>(max_height, 0));
    first = false;
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  g_object_unref(layout);
  return {static_cast<float>(width), static_cast<float>(height)};
}

}  // namespace platform::gfx

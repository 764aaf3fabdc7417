#include "platform/richtext/RichText.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace platform::richtext {
namespace {

constexpr float kDefaultSize = 13;

struct LinkRange {
  int start;
  int end;
  int link;
};

PangoContext* SharedContext() {
  // One context per UI thread; pango's cairo font map is per thread as well.
  thread_local PangoContext* context = [] {
    PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(c, options);
    cairo_font_options_destroy(options);
    return c;
  }();
  return context;
}

PangoFontDescription* Describe(const std::string& family, float size, int style) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, family.empty() ? "Arial" : family.c_str());
  pango_font_description_set_absolute_size(d, std::max(1.0f, size) * PANGO_SCALE);
  pango_font_description_set_weight(d, style & kBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, style & kItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

void AddAttributes(PangoAttrList* list, const Span& span, guint start, guint end) {
  auto add = [&](PangoAttribute* a) {
    a->start_index = start;
    a->end_index = end;
    pango_attr_list_insert(list, a);
  };
  PangoFontDescription* d = Describe(span.family, span.size, span.style);
  add(pango_attr_font_desc_new(d));
  pango_font_description_free(d);
  if (span.style & kUnderline)
    add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  auto channel = [&](int shift) {
    return static_cast<guint16>(((span.color >> shift) & 0xFF) * 257);
  };
  add(pango_attr_foreground_new(channel(16), channel(8), channel(0)));
}

}  // namespace

struct Layout::Block {
  PangoLayout* layout = nullptr;
  int top = 0;
  int left = 0;
  int height = 0;
  std::vector<LinkRange> links;
  ~Block() {
    if (layout)
      g_object_unref(layout);
  }
};

Layout::Layout(std::vector<Paragraph> paragraphs, int width) : width_(std::max(width, 1)) {
  PangoContext* context = SharedContext();
  int y = 0;
  Span last{};  // the look of an empty paragraph: the text before it
  last.size = kDefaultSize;
  for (Paragraph& p : paragraphs) {
    auto block = std::make_unique<Block>();
    block->layout = pango_layout_new(context);
    PangoLayout* layout = block->layout;

    std::string text;
    PangoAttrList* attrs = pango_attr_list_new();
    for (const Span& span : p.spans) {
      guint start = static_cast<guint>(text.size());
      text += span.text;
      guint end = static_cast<guint>(text.size());
      if (end == start)
        continue;
      AddAttributes(attrs, span, start, end);
      if (span.link >= 0)
        block->links.push_back({int(start), int(end), span.link});
      last = span;
    }
    PangoFontDescription* base = Describe(last.family, last.size, last.style & ~kUnderline);
    pango_layout_set_font_description(layout, base);
    pango_font_description_free(base);
    // pango accepts only valid UTF-8; the text comes from our reader, which guarantees it.
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);

    float first = p.first_line_indent;
    float left = p.left_indent + std::min(first, 0.0f);
    left = std::clamp(left, 0.0f, static_cast<float>(width_ - 1));
    float available = std::max(1.0f, width_ - left - std::max(p.right_indent, 0.0f));
    pango_layout_set_width(layout, static_cast<int>(available * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_indent(layout, static_cast<int>(first * PANGO_SCALE));
    if (first < 0) {
      // A hanging indent: the first tab reaches the text of the following lines.
      PangoTabArray* tabs = pango_tab_array_new_with_positions(
          1, TRUE, PANGO_TAB_LEFT, static_cast<int>(std::lround(-first)));
      pango_layout_set_tabs(layout, tabs);
      pango_tab_array_free(tabs);
    }
    switch (p.align) {
      case Align::kLeft:
        pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
        break;
      case Align::kCenter:
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        break;
      case Align::kRight:
        pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
        break;
      case Align::kJustify:
        pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
        pango_layout_set_justify(layout, TRUE);
        break;
    }

    y += static_cast<int>(std::lround(std::max(p.space_before, 0.0f)));
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    block->top = y;
    block->left = static_cast<int>(std::lround(left));
    block->height = h;
    if (blocks_.empty()) {
      PangoLayoutIter* iter = pango_layout_get_iter(layout);
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      pango_layout_iter_free(iter);
      line_height_ = std::max(1, PANGO_PIXELS(logical.height));
    }
    y += h + static_cast<int>(std::lround(std::max(p.space_after, 0.0f)));
    blocks_.push_back(std::move(block));
  }
  height_ = y;
}

Layout::~Layout() = default;

void Layout::Paint(std::uint32_t* pixels,
                   int pixel_width,
                   int pixel_height,
                   int stride,
                   int x,
                   int y,
                   int scroll_y,
                   int clip_left,
                   int clip_top,
                   int clip_right,
                   int clip_bottom) const {
  if (!pixels || pixel_width <= 0 || pixel_height <= 0)
    return;
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels),
                                          CAIRO_FORMAT_ARGB32, pixel_width, pixel_height, stride);
  cairo_t* cr = cairo_create(surface);
  cairo_rectangle(cr, clip_left, clip_top, clip_right - clip_left, clip_bottom - clip_top);
  cairo_clip(cr);
  for (const auto& block : blocks_) {
    int top = y + block->top - scroll_y;
    if (top >= clip_bottom)
      break;
    if (top + block->height <= clip_top)
      continue;
    cairo_move_to(cr, x + block->left, top);
    pango_cairo_show_layout(cr, block->layout);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

int Layout::LinkAt(int x, int y) const {
  for (const auto& block : blocks_) {
    if (y < block->top)
      return -1;
    if (y >= block->top + block->height)
      continue;
    if (block->links.empty())
      return -1;
    int index = 0, trailing = 0;
    if (!pango_layout_xy_to_index(block->layout, (x - block->left) * PANGO_SCALE,
                                  (y - block->top) * PANGO_SCALE, &index, &trailing))
      return -1;
    for (const LinkRange& r : block->links)
      if (index >= r.start && index < r.end)
        return r.link;
    return -1;
  }
  return -1;
}

}  // namespace platform::richtext

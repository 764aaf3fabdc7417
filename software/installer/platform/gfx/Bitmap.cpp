#include "platform/gfx/Bitmap.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstring>

namespace platform::gfx {
namespace {

// A cairo image surface that draws straight into `bitmap`'s pixels.
cairo_surface_t* SurfaceFor(Bitmap& bitmap) {
  return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(bitmap.data()),
                                             CAIRO_FORMAT_ARGB32, bitmap.width(), bitmap.height(),
                                             bitmap.stride());
}

struct ReadState {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

cairo_status_t ReadBytes(void* closure, unsigned char* out, unsigned int length) {
  auto* state = static_cast<ReadState*>(closure);
  if (state->bytes.size() - state->offset < length)
    return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, state->bytes.data() + state->offset, length);
  state->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Bitmap::Bitmap(int width, int height, Color fill)
    : width_(width > 0 ? width : 0),
      height_(height > 0 ? height : 0),
      pixels_(static_cast<std::size_t>(width_) * height_, fill) {}

Color Bitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_)
    return 0;
  return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

std::error_code Bitmap::WritePng(const std::filesystem::path& file) const {
  if (empty())
    return std::make_error_code(std::errc::invalid_argument);
  cairo_surface_t* surface = SurfaceFor(const_cast<Bitmap&>(*this));
  const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
  if (status == CAIRO_STATUS_SUCCESS)
    return {};
  if (status == CAIRO_STATUS_WRITE_ERROR)
    return std::make_error_code(std::errc::io_error);
  return std::make_error_code(std::errc::not_enough_memory);
}

std::optional<Bitmap> DecodePng(std::span<const std::uint8_t> bytes) {
  ReadState state{bytes};
  cairo_surface_t* png = cairo_image_surface_create_from_png_stream(ReadBytes, &state);
  std::optional<Bitmap> result;
  if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
    Bitmap bitmap(cairo_image_surface_get_width(png), cairo_image_surface_get_height(png));
    cairo_surface_t* target = SurfaceFor(bitmap);
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    result = std::move(bitmap);
  }
  cairo_surface_destroy(png);
  return result;
}

std::optional<Bitmap> RenderSvg(std::span<const std::uint8_t> document,
                                int width,
                                int height,
                                Color background) {
  if (width <= 0 || height <= 0)
    return std::nullopt;
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(document.data(), document.size(), &error);
  if (handle == nullptr) {
    if (error != nullptr)
      g_error_free(error);
    return std::nullopt;
  }
  Bitmap bitmap(width, height, background);
  cairo_surface_t* surface = SurfaceFor(bitmap);
  cairo_t* cr = cairo_create(surface);
  gdouble doc_width = 0;
  gdouble doc_height = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &doc_width, &doc_height) && doc_width > 0 &&
      doc_height > 0) {
    // Render into a viewport of the document's own size, scaled separately in x and y, so the
    // document's aspect-ratio rule never letterboxes it.
    cairo_scale(cr, width / doc_width, height / doc_height);
    const RsvgRectangle viewport{0, 0, doc_width, doc_height};
    if (!rsvg_handle_render_document(handle, cr, &viewport, &error) && error != nullptr) {
      // A document that fails half-way keeps what was drawn, like any renderer would.
      g_error_free(error);
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return bitmap;
}

Bitmap ScaleBitmap(const Bitmap& source, int width, int height) {
  Bitmap result(width, height);
  if (source.empty() || result.empty())
    return result;
  cairo_surface_t* src = SurfaceFor(const_cast<Bitmap&>(source));
  cairo_surface_t* dst = SurfaceFor(result);
  cairo_t* cr = cairo_create(dst);
  cairo_scale(cr, static_cast<double>(width) / source.width(),
              static_cast<double>(height) / source.height());
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(dst);
  cairo_surface_destroy(dst);
  cairo_surface_destroy(src);
  return result;
}

}  // namespace platform::gfx

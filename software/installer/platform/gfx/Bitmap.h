#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "platform/gfx/Geometry.h"

namespace platform::gfx {

// A 32-bit image: rows top to bottom, one native-endian uint32 per pixel holding premultiplied
// ARGB (alpha in the top byte). A default-constructed bitmap is empty (0 x 0).
class Bitmap {
 public:
  Bitmap() = default;
  // A bitmap of the given size filled with `fill` (premultiplied ARGB).
  Bitmap(int width, int height, Color fill = 0);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ <= 0 || height_ <= 0; }
  std::uint32_t* data() { return pixels_.data(); }
  const std::uint32_t* data() const { return pixels_.data(); }
  // Bytes from one row to the next.
  int stride() const { return width_ * 4; }

  // The premultiplied pixel at (x, y); 0 outside the bitmap.
  Color Pixel(int x, int y) const;

  // Writes the bitmap as a PNG file (unpremultiplied RGBA).
  std::error_code WritePng(const std::filesystem::path& file) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

// Decodes PNG bytes; nullopt when they are not a PNG image.
std::optional<Bitmap> DecodePng(std::span<const std::uint8_t> bytes);

// Renders an SVG document (UTF-8 bytes) at width x height device pixels over an opaque
// `background`. The picture is stretched to the size independently in width and height. A
// document without an intrinsic size draws nothing over the background. nullopt when the
// bytes do not parse as SVG or the size is not positive.
std::optional<Bitmap> RenderSvg(std::span<const std::uint8_t> document,
                                int width,
                                int height,
                                Color background = 0xFFFFFFFF);

// Scales `source` to width x height with bilinear filtering (used for icons).
Bitmap ScaleBitmap(const Bitmap& source, int width, int height);

}  // namespace platform::gfx

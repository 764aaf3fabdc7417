#include "tools/screen-compare/ScreenCompare.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace screen_compare {
namespace {

using platform::gfx::Bitmap;
using platform::gfx::Color;

// Limits of "the same": a share of strongly differing pixels (edges of glyphs drawn a fraction
// of a pixel apart) and the brightness a block may gain or lose on average. Measured on the
// first screen (700 x 500): the same libraries give 0 and 0; Debian 13's cairo, pango and
// freetype against Debian 12's give 190 strong pixels and 8.6 at worst; "Arial" set in another
// face (texts wrapped and cut) gives 3716 and 146.5.
constexpr double kMaxStrongShare = 0.002;
constexpr double kMaxBlockDifference = 20.0;

int Channel(Color c, int shift) {
  return static_cast<int>((c >> shift) & 0xFF);
}

// Brightness 0-255 (Rec. 601 weights) of an opaque pixel.
double Brightness(Color c) {
  return 0.299 * Channel(c, 16) + 0.587 * Channel(c, 8) + 0.114 * Channel(c, 0);
}

int ChannelDistance(Color a, Color b) {
  int worst = 0;
  for (int shift : {0, 8, 16, 24})
    worst = std::max(worst, std::abs(Channel(a, shift) - Channel(b, shift)));
  return worst;
}

}  // namespace

Verdict Compare(const Bitmap& expected, const Bitmap& actual, Bitmap* diff) {
  Verdict verdict;
  char line[256];
  if (expected.width() != actual.width() || expected.height() != actual.height() ||
      expected.empty()) {
    std::snprintf(line, sizeof line, "size %dx%d, expected %dx%d", actual.width(), actual.height(),
                  expected.width(), expected.height());
    verdict.summary = line;
    return verdict;
  }
  const int width = expected.width();
  const int height = expected.height();
  if (diff != nullptr)
    *diff = Bitmap(width, height, 0xFF000000u);
  const int blocks_x = (width + kBlock - 1) / kBlock;
  const int blocks_y = (height + kBlock - 1) / kBlock;
  std::vector<double> block_sum(static_cast<std::size_t>(blocks_x) * blocks_y, 0.0);
  std::vector<int> block_pixels(block_sum.size(), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Color a = expected.Pixel(x, y);
      const Color b = actual.Pixel(x, y);
      const int distance = ChannelDistance(a, b);
      if (distance > 0)
        ++verdict.differing;
      if (distance > kStrong)
        ++verdict.strong;
      const std::size_t block = static_cast<std::size_t>(y / kBlock) * blocks_x + x / kBlock;
      block_sum[block] += Brightness(b) - Brightness(a);
      ++block_pixels[block];
      if (diff != nullptr) {
        const auto dim = static_cast<Color>(Brightness(a) / 4);
        const Color red = distance > 0 ? static_cast<Color>(std::min(255, 64 + distance)) : dim;
        diff->data()[y * width + x] = 0xFF000000u | red << 16 | dim << 8 | dim;
      }
    }
  }
  for (std::size_t i = 0; i < block_sum.size(); ++i)
    verdict.worst_block = std::max(verdict.worst_block, std::abs(block_sum[i]) / block_pixels[i]);
  const double pixels = static_cast<double>(width) * height;
  verdict.same =
      verdict.strong <= kMaxStrongShare * pixels && verdict.worst_block <= kMaxBlockDifference;
  std::snprintf(line, sizeof line,
                "%ld of %.0f pixels differ, %ld strongly (at most %.0f), worst %dx%d block %.1f "
                "(at most %.0f)",
                verdict.differing, pixels, verdict.strong, kMaxStrongShare * pixels, kBlock, kBlock,
                verdict.worst_block, kMaxBlockDifference);
  verdict.summary = line;
  return verdict;
}

}  // namespace screen_compare

#pragma once

#include <string>

#include "platform/gfx/Bitmap.h"

// Whether two screenshots of one window show the same thing, allowing for what differs between
// two builds of the same drawing libraries (anti-aliasing, sub-pixel glyph positions) but not
// for a text set in another face, wrapped or cut elsewhere, or a missing picture.
namespace screen_compare {

struct Verdict {
  bool same = false;
  long differing = 0;      // pixels with any channel apart
  long strong = 0;         // pixels with a channel more than kStrong apart
  double worst_block = 0;  // the largest mean brightness difference of a block, 0-255
  std::string summary;     // one line with the figures
};

// A pixel channel this far apart counts as a strong difference.
inline constexpr int kStrong = 64;
// The block over which brightness is averaged: a glyph's width at the window's text sizes, so
// that ink moved by a fraction of a pixel stays inside while a changed word does not.
inline constexpr int kBlock = 8;

// Compares `expected` with `actual` (same size required); when `diff` is non-null it receives a
// picture of the differences: the expected screen dimmed, differing pixels in red.
[[nodiscard]] Verdict Compare(const platform::gfx::Bitmap& expected,
                              const platform::gfx::Bitmap& actual,
                              platform::gfx::Bitmap* diff);

}  // namespace screen_compare

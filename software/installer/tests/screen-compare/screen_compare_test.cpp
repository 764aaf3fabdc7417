#include <gtest/gtest.h>

#include "tools/screen-compare/ScreenCompare.h"

namespace {

using platform::gfx::Bitmap;

constexpr platform::gfx::Color kInk = 0xFF202020u;

// A window-sized white screen with lines of "text": runs of 6 x 12 glyph boxes, 2 px apart.
Bitmap Screen(int line_length = 40) {
  Bitmap screen(700, 500, 0xFFFFFFFFu);
  for (int line = 0; line < 3; ++line) {
    for (int glyph = 0; glyph < line_length; ++glyph) {
      for (int y = 190 + line * 18; y < 202 + line * 18; ++y)
        for (int x = 340 + glyph * 8; x < 346 + glyph * 8; ++x)
          screen.data()[y * 700 + x] = kInk;
    }
  }
  return screen;
}

TEST(ScreenCompareTest, TheSameScreenIsTheSame) {
  Bitmap diff;
  const auto verdict = screen_compare::Compare(Screen(), Screen(), &diff);
  EXPECT_TRUE(verdict.same) << verdict.summary;
  EXPECT_EQ(verdict.differing, 0);
  EXPECT_EQ(diff.width(), 700);
}

// Another rasteriser's anti-aliasing: every glyph's right edge a shade lighter or darker.
TEST(ScreenCompareTest, AntiAliasingDifferencesAreTheSame) {
  Bitmap other = Screen();
  for (int line = 0; line < 3; ++line)
    for (int glyph = 0; glyph < 40; ++glyph)
      for (int y = 190 + line * 18; y < 202 + line * 18; y += 3)
        other.data()[y * 700 + 346 + glyph * 8] = 0xFF8A8A8Au;
  const auto verdict = screen_compare::Compare(Screen(), other, nullptr);
  EXPECT_TRUE(verdict.same) << verdict.summary;
  EXPECT_GT(verdict.strong, 0);
}

// A wider face wraps a line's last word onto the next, or cuts it: ink goes missing. Two
// glyphs a line are fewer strong pixels than allowed; the blocks they left catch it.
TEST(ScreenCompareTest, AMissingWordDiffers) {
  const auto verdict = screen_compare::Compare(Screen(40), Screen(38), nullptr);
  EXPECT_FALSE(verdict.same) << verdict.summary;
  EXPECT_LT(verdict.strong, 700);
}

TEST(ScreenCompareTest, AnotherSizeDiffers) {
  const auto verdict = screen_compare::Compare(Screen(), Bitmap(700, 499, 0xFFFFFFFFu), nullptr);
  EXPECT_FALSE(verdict.same);
  EXPECT_NE(verdict.summary.find("700x499"), std::string::npos);
}

}  // namespace

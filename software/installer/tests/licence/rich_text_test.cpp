#include <gtest/gtest.h>

#include <vector>

#include "platform/richtext/RichText.h"

namespace {

using platform::richtext::Layout;
using platform::richtext::Paragraph;
using platform::richtext::Span;

std::vector<Paragraph> Sample() {
  Paragraph p;
  p.spans.push_back(Span{"Podmínky najdete ", "Arial", 16, 0, 0xFFCC0000, -1});
  p.spans.push_back(Span{"zde", "Arial", 16, platform::richtext::kUnderline, 0xFF0000FF, 7});
  p.spans.push_back(
      Span{" a také jinde, v delším textu, který se zalomí.", "Arial", 16, 0, 0xFF000000, -1});
  return {p, Paragraph{}, p};
}

// Narrower layouts wrap into more lines, and the link number is found over the link's text
// only.
TEST(RichTextTest, WrapsAndFindsLinks) {
  Layout wide(Sample(), 2000);
  Layout narrow(Sample(), 120);
  EXPECT_GT(wide.height(), 0);
  EXPECT_GT(narrow.height(), wide.height());
  EXPECT_GE(wide.line_height(), 14);

  int y = wide.line_height() / 2;
  int first = -1, last = -1;
  for (int x = 0; x < 2000; ++x) {
    if (wide.LinkAt(x, y) == 7) {
      if (first < 0)
        first = x;
      last = x;
    }
  }
  ASSERT_GT(first, 50);  // "Podmínky najdete " lies before the link
  EXPECT_GT(last - first, 10);
  EXPECT_EQ(wide.LinkAt(2, y), -1);
  EXPECT_EQ(wide.LinkAt(last + 40, y), -1);
  EXPECT_EQ(wide.LinkAt(first, wide.height() + 5), -1);
}

// Painting draws the spans in their colours inside the clip only.
TEST(RichTextTest, PaintsColoursInsideTheClip) {
  Layout layout(Sample(), 300);
  const int w = 320, h = 200;
  std::vector<std::uint32_t> pixels(w * h, 0xFFFFFFFF);
  layout.Paint(pixels.data(), w, h, w * 4, 10, 10, 0, 0, 0, w, 100);
  bool red = false;
  for (int i = 0; i < w * 100; ++i) {
    std::uint32_t p = pixels[i];
    if (((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) < 60 && (p & 0xFF) < 60)
      red = true;
  }
  EXPECT_TRUE(red);
  for (int i = w * 100; i < w * h; ++i)
    ASSERT_EQ(pixels[i], 0xFFFFFFFFu);
}

}  // namespace

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Wrapped text with character attributes, laid out once for a width and painted in pieces: the
// body of a scrolling viewer. Sizes and positions are device pixels. UI thread only.
namespace platform::richtext {

enum Style : int { kRegular = 0, kBold = 1, kItalic = 2, kUnderline = 4 };
enum class Align { kLeft, kCenter, kRight, kJustify };

struct Span {
  std::string text;    // UTF-8; "\n" breaks the line, "\t" advances to the next tab stop
  std::string family;  // fontconfig family name; empty = "Arial"
  float size = 13;     // pixels
  int style = kRegular;
  std::uint32_t color = 0xFF000000;  // ARGB
  int link = -1;                     // caller's link number, -1 for none
};

struct Paragraph {
  std::vector<Span> spans;
  Align align = Align::kLeft;
  float left_indent = 0;
  float right_indent = 0;
  float first_line_indent = 0;  // relative to left_indent, may be negative
  float space_before = 0;
  float space_after = 0;
};

class Layout {
 public:
  // Lays `paragraphs` out `width` pixels wide (at least 1).
  Layout(std::vector<Paragraph> paragraphs, int width);
  ~Layout();
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  int width() const { return width_; }
  // Total height of the laid-out text.
  int height() const { return height_; }
  // Height of one line of the first paragraph's text (for line-wise scrolling); at least 1.
  int line_height() const { return line_height_; }

  // Paints the text over what `pixels` holds: premultiplied ARGB, `stride` bytes per row. The
  // text's point (0, `scroll_y`) lands on pixel (`x`, `y`); nothing is drawn outside `clip_*`.
  void Paint(std::uint32_t* pixels,
             int pixel_width,
             int pixel_height,
             int stride,
             int x,
             int y,
             int scroll_y,
             int clip_left,
             int clip_top,
             int clip_right,
             int clip_bottom) const;

  // The link number of the text under (x, y) in layout coordinates, -1 when none.
  int LinkAt(int x, int y) const;

 private:
  struct Block;
  std::vector<std::unique_ptr<Block>> blocks_;
  int width_;
  int height_ = 0;
  int line_height_ = 1;
};

}  // namespace platform::richtext

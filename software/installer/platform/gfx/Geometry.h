#pragma once

#include <cstdint>

// Plain geometry and colour types shared by the canvas and the window layer.
namespace platform::gfx {

// ARGB colour, alpha in the top byte (0xFFCC0000 is opaque red).
using Color = std::uint32_t;

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Integer rectangle: left and top inside, right and bottom just outside.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  static Rect FromPointSize(Point p, Size s) { return {p.x, p.y, p.x + s.width, p.y + s.height}; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct RectF {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

struct SizeF {
  float width = 0;
  float height = 0;
};

}  // namespace platform::gfx

#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Geometry.h"

namespace platform::gfx {

// Font style bits, combinable: 0 regular, 1 bold, 2 italic, 4 underline.
enum FontStyle : int { kRegular = 0, kBold = 1, kItalic = 2, kUnderline = 4 };

// A font by family name ("Arial" resolves through fontconfig to a metric-compatible face), size
// in device pixels (fractional sizes stay fractional) and style bits.
struct Font {
  std::string_view family = "Arial";
  float size = 12;
  int style = kRegular;
};

enum class Align { kNear, kCenter, kFar };
enum class LineCap { kFlat, kRound };

// A closed or open outline built from lines and elliptical arcs, as a figure of connected
// segments: each segment starts where the previous one ended.
class Path {
 public:
  // Appends an arc of the ellipse inscribed in `bounds`, starting at `start_degrees` (0 = +x,
  // clockwise on screen) and sweeping `sweep_degrees` (positive = clockwise). A line joins it to
  // the end of the previous segment.
  void AddArc(RectF bounds, float start_degrees, float sweep_degrees);
  void AddLine(float x0, float y0, float x1, float y1);
  // Joins the end back to the start.
  void Close();

  // A rectangle whose corners are quarter circles of `radius`: top edge, top-right arc from
  // 270 degrees, right edge, bottom-right from 0, bottom edge, bottom-left from 90, left edge,
  // top-left from 180, closed.
  static Path RoundedRect(RectF rect, float radius);

  struct Segment {
    enum Kind { kArc, kLine, kClose } kind;
    float a, b, c, d, e, f;
  };
  const std::vector<Segment>& segments() const { return segments_; }

 private:
  std::vector<Segment> segments_;
};

// Anti-aliased drawing into a Bitmap (cairo and pango underneath). Coordinates are device
// pixels, relative to the current origin. Painting happens on the UI thread.
class Canvas {
 public:
  explicit Canvas(Bitmap& target);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Origin and clip stack: Save, then Translate and/or ClipRect, then Restore.
  void Save();
  void Restore();
  void Translate(float dx, float dy);
  void ClipRect(RectF rect);

  // Fills a rectangle with a colour without blending (pixels become exactly `color`).
  void FillRect(RectF rect, Color color);
  void FillPath(const Path& path, Color color);
  // Strokes the outline centred on the path with round joins and `cap` at open ends.
  void StrokePath(const Path& path, float width, Color color, LineCap cap = LineCap::kFlat);
  // A straight line with separate caps at its start and end.
  void DrawLine(float x0,
                float y0,
                float x1,
                float y1,
                float width,
                Color color,
                LineCap start_cap,
                LineCap end_cap);

  // Draws UTF-8 text inside `layout`: wrapped at word boundaries to the rectangle's width,
  // placed by the two alignments and clipped at the rectangle.
  void DrawText(std::string_view text,
                RectF layout,
                const Font& font,
                Color color,
                Align horizontal = Align::kNear,
                Align vertical = Align::kNear);

  // Copies the `source` rectangle of `bitmap` to (x, y), replacing the pixels there; the part
  // of `source` outside the bitmap copies nothing.
  void CopyBitmap(const Bitmap& bitmap, Rect source, int x, int y);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The bounding box of `text` laid out `max_width` wide: the widest line and the height of the
// lines that fit in `max_height` (at least one line). Callable on any thread.
SizeF MeasureText(std::string_view text, const Font& font, float max_width, float max_height);

}  // namespace platform::gfx

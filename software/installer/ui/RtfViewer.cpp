#include "ui/RtfViewer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/richtext/RichText.h"
#include "platform/text/CodePage.h"
#include "ui/Dpi.h"
#include "ui/ExternalLink.h"
#include "ui/Style.h"

namespace ui {
namespace {

namespace rt = platform::richtext;
using platform::gfx::Point;
using platform::gfx::Rect;
using platform::gfx::RectF;

constexpr std::uint32_t kBorder = 0xFF646464;
constexpr std::uint32_t kTrack = 0xFFF0F0F0;
constexpr std::uint32_t kThumb = 0xFFC1C1C1;
constexpr std::uint32_t kThumbPressed = 0xFF787878;
constexpr std::uint32_t kArrow = 0xFF606060;
constexpr std::uint32_t kLinkColour = 0xFF0066CC;
constexpr int kRepeatTimer = 1;
constexpr int kPlainHalfPoints = 20;  // plain text: 10 pt

RectF ToF(Rect r) {
  return {static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.Width()),
          static_cast<float>(r.Height())};
}

// Plain text as a document: one paragraph per line, one run each.
rtf::Document PlainDocument(std::string_view text) {
  rtf::Document doc;
  std::string utf8 = platform::text::CodePageToUtf8(65001, text);
  size_t start = 0;
  while (start <= utf8.size()) {
    size_t end = utf8.find('\n', start);
    if (end == std::string::npos)
      end = utf8.size();
    std::string line = utf8.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    rtf::Paragraph p;
    if (!line.empty()) {
      rtf::Run run;
      run.text = std::move(line);
      run.format.half_points = kPlainHalfPoints;
      p.runs.push_back(std::move(run));
    }
    if (end < utf8.size() || !p.runs.empty())
      doc.paragraphs.push_back(std::move(p));
    start = end + 1;
  }
  return doc;
}

std::vector<rt::Paragraph> ToRichText(const rtf::Document& doc) {
  const float scale = UiScale();
  auto twips = [scale](int v) { return v * scale / 15.0f; };
  std::vector<rt::Paragraph> out;
  out.reserve(doc.paragraphs.size());
  for (const rtf::Paragraph& p : doc.paragraphs) {
    rt::Paragraph q;
    q.align = static_cast<rt::Align>(p.align);
    q.left_indent = twips(p.left_indent);
    q.right_indent = twips(p.right_indent);
    q.first_line_indent = twips(p.first_line_indent);
    q.space_before = twips(p.space_before);
    q.space_after = twips(p.space_after);
    for (const rtf::Run& r : p.runs) {
      rt::Span s;
      s.text = r.text;
      s.family = doc.FontOf(r);
      // Half-points to pixels at 96 DPI: / 2 * 96 / 72.
      s.size = std::max(1.0f, r.format.half_points * scale * 2.0f / 3.0f);
      s.style = (r.format.bold ? rt::kBold : 0) | (r.format.italic ? rt::kItalic : 0) |
                (r.format.underline ? rt::kUnderline : 0);
      s.color = r.format.color;
      if (r.link >= 0) {
        s.link = r.link;
        s.style |= rt::kUnderline;
        if (s.color == 0xFF000000)
          s.color = kLinkColour;
      }
      q.spans.push_back(std::move(s));
    }
    out.push_back(std::move(q));
  }
  return out;
}

}  // namespace

RtfViewer::RtfViewer(Point position,
                     platform::gfx::Size size,
                     std::string_view text,
                     platform::ui::Window* parent,
                     int id)
    : Window(parent, id, ScaleRect(Rect::FromPointSize(position, size))),
      link_handler_([](const std::string& target) {
        // Refused and failed links are ignored: the licence stays readable either way.
        (void)OpenExternalLink(target);
      }) {
  StreamIn(text);
}

RtfViewer::~RtfViewer() = default;

void RtfViewer::StreamIn(std::string_view text) {
  document_ = rtf::LooksLikeRtf(text) ? rtf::ReadRtf(text) : PlainDocument(text);
  scroll_ = 0;
  pressed_link_ = -1;
  Relayout();
  Invalidate();
}

int RtfViewer::ScrollBarWidth() const {
  return MulDiv(17, UiDpi(), 96);
}

Rect RtfViewer::ScrollBarArea() const {
  Rect c = ClientRect();
  if (!scroll_bar_)
    return {c.right - 1, 1, c.right - 1, c.bottom - 1};
  return {c.right - 1 - ScrollBarWidth(), 1, c.right - 1, c.bottom - 1};
}

Rect RtfViewer::TextArea() const {
  Rect c = ClientRect();
  const int pad = MulDiv(2, UiDpi(), 96);
  int right = (scroll_bar_ ? ScrollBarArea().left : c.right - 1) - pad;
  return {1 + pad, 1 + pad / 2, std::max(1 + pad, right), std::max(1 + pad, c.bottom - 1)};
}

void RtfViewer::Relayout() {
  scroll_bar_ = false;
  auto paragraphs = ToRichText(document_);
  layout_ = std::make_unique<rt::Layout>(paragraphs, TextArea().Width());
  if (layout_->height() > TextArea().Height()) {
    scroll_bar_ = true;
    layout_ = std::make_unique<rt::Layout>(std::move(paragraphs), TextArea().Width());
  }
  ScrollTo(scroll_);
}

int RtfViewer::max_scroll() const {
  return layout_ ? std::max(0, layout_->height() - TextArea().Height()) : 0;
}

void RtfViewer::ScrollTo(int pos) {
  int clamped = std::clamp(pos, 0, max_scroll());
  if (clamped == scroll_)
    return;
  scroll_ = clamped;
  Invalidate();
}

int RtfViewer::LineStep() const {
  return layout_ ? layout_->line_height() : 16;
}

int RtfViewer::PageStep() const {
  return std::max(LineStep(), TextArea().Height() - LineStep());
}

Rect RtfViewer::ThumbArea() const {
  Rect bar = ScrollBarArea();
  if (!scroll_bar_)
    return {bar.left, bar.top, bar.left, bar.top};
  const int arrow = ScrollBarWidth();
  const int track_top = bar.top + arrow;
  const int track = std::max(0, bar.Height() - 2 * arrow);
  const int content = std::max(1, layout_->height());
  int thumb = std::max(arrow / 2 + 1, static_cast<int>(std::lround(static_cast<double>(track) *
                                                                   TextArea().Height() / content)));
  thumb = std::min(thumb, track);
  const int range = max_scroll();
  int top = track_top + (range > 0 ? static_cast<int>(std::lround(
                                         static_cast<double>(track - thumb) * scroll_ / range))
                                   : 0);
  return {bar.left + 1, top, bar.right - 1, top + thumb};
}

RtfViewer::Part RtfViewer::PartAt(Point p) const {
  Rect bar = ScrollBarArea();
  if (!scroll_bar_ || !bar.Contains(p))
    return Part::kNone;
  const int arrow = ScrollBarWidth();
  if (p.y < bar.top + arrow)
    return Part::kUpArrow;
  if (p.y >= bar.bottom - arrow)
    return Part::kDownArrow;
  Rect thumb = ThumbArea();
  if (p.y < thumb.top)
    return Part::kTrackUp;
  if (p.y >= thumb.bottom)
    return Part::kTrackDown;
  return Part::kThumb;
}

int RtfViewer::LinkIndexAt(Point p) const {
  Rect text = TextArea();
  if (!layout_ || !text.Contains(p))
    return -1;
  return layout_->LinkAt(p.x - text.left, p.y - text.top + scroll_);
}

std::string RtfViewer::LinkAt(Point p) const {
  int link = LinkIndexAt(p);
  return link >= 0 && static_cast<size_t>(link) < document_.links.size() ? document_.links[link]
                                                                         : std::string();
}

void RtfViewer::OnPaint(platform::gfx::Canvas& canvas) {
  Rect c = ClientRect();
  canvas.FillRect(ToF(c), kBorder);
  canvas.FillRect(ToF({1, 1, c.right - 1, c.bottom - 1}), colours::kWhite);

  Rect text = TextArea();
  Rect inner = {1, 1, scroll_bar_ ? ScrollBarArea().left : c.right - 1, c.bottom - 1};
  if (inner.Width() > 0 && inner.Height() > 0 && layout_) {
    if (buffer_.width() != inner.Width() || buffer_.height() != inner.Height())
      buffer_ = platform::gfx::Bitmap(inner.Width(), inner.Height(), colours::kWhite);
    else
      std::fill(buffer_.data(), buffer_.data() + inner.Width() * inner.Height(), colours::kWhite);
    layout_->Paint(buffer_.data(), buffer_.width(), buffer_.height(), buffer_.stride(),
                   text.left - inner.left, text.top - inner.top, scroll_, 0, 0, inner.Width(),
                   inner.Height());
    canvas.CopyBitmap(buffer_, {0, 0, inner.Width(), inner.Height()}, inner.left, inner.top);
  }

  if (!scroll_bar_)
    return;
  Rect bar = ScrollBarArea();
  canvas.FillRect(ToF(bar), kTrack);
  canvas.FillRect(ToF(ThumbArea()), pressed_part_ == Part::kThumb ? kThumbPressed : kThumb);
  // Arrow glyphs: small filled triangles centred in the end squares.
  const float w = static_cast<float>(ScrollBarWidth());
  const float half = w * 0.22f;
  const float cx = bar.left + w / 2;
  auto triangle = [&](float cy, bool up) {
    platform::gfx::Path path;
    float dy = up ? -half / 2 : half / 2;
    path.AddLine(cx - half, cy - dy, cx + half, cy - dy);
    path.AddLine(cx + half, cy - dy, cx, cy + dy);
    path.Close();
    canvas.FillPath(path, kArrow);
  };
  triangle(bar.top + w / 2, true);
  triangle(bar.bottom - w / 2, false);
}

void RtfViewer::RepeatPart() {
  switch (pressed_part_) {
    case Part::kUpArrow:
      ScrollBy(-LineStep());
      break;
    case Part::kDownArrow:
      ScrollBy(LineStep());
      break;
    case Part::kTrackUp:
      if (ThumbArea().top > drag_offset_)
        ScrollBy(-PageStep());
      break;
    case Part::kTrackDown:
      if (ThumbArea().bottom <= drag_offset_)
        ScrollBy(PageStep());
      break;
    default:
      break;
  }
}

void RtfViewer::OnLButtonDown(Point p) {
  Part part = PartAt(p);
  if (part != Part::kNone) {
    pressed_part_ = part;
    drag_offset_ = part == Part::kThumb ? p.y - ThumbArea().top : p.y;
    SetCapture();
    RepeatPart();
    if (part != Part::kThumb)
      SetTimer(kRepeatTimer, std::chrono::milliseconds(350));
    Invalidate();
    return;
  }
  pressed_link_ = LinkIndexAt(p);
  if (pressed_link_ >= 0)
    SetCapture();
}

void RtfViewer::OnLButtonUp(Point p) {
  if (pressed_part_ != Part::kNone) {
    pressed_part_ = Part::kNone;
    KillTimer(kRepeatTimer);
    ReleaseCapture();
    Invalidate();
    return;
  }
  int pressed = pressed_link_;
  pressed_link_ = -1;
  ReleaseCapture();
  if (pressed >= 0 && LinkIndexAt(p) == pressed && link_handler_)
    link_handler_(document_.links[pressed]);
}

void RtfViewer::OnMouseMove(Point p) {
  if (pressed_part_ == Part::kThumb) {
    Rect bar = ScrollBarArea();
    const int arrow = ScrollBarWidth();
    Rect thumb = ThumbArea();
    const int travel = bar.Height() - 2 * arrow - thumb.Height();
    if (travel > 0) {
      int top = p.y - drag_offset_ - (bar.top + arrow);
      ScrollTo(static_cast<int>(std::lround(static_cast<double>(top) * max_scroll() / travel)));
    }
    return;
  }
  SetCursor(LinkIndexAt(p) >= 0 ? platform::ui::Cursor::kHand : platform::ui::Cursor::kArrow);
}

bool RtfViewer::OnMouseWheel(int delta) {
  if (!scroll_bar_)
    return false;
  ScrollBy(-delta * 3 * LineStep());
  return true;
}

bool RtfViewer::OnKeyDown(platform::ui::Key key) {
  using platform::ui::Key;
  switch (key) {
    case Key::kKeyUp:
      ScrollBy(-LineStep());
      return true;
    case Key::kKeyDown:
      ScrollBy(LineStep());
      return true;
    case Key::kKeyPageUp:
      ScrollBy(-PageStep());
      return true;
    case Key::kKeyPageDown:
      ScrollBy(PageStep());
      return true;
    case Key::kKeyHome:
      ScrollTo(0);
      return true;
    case Key::kKeyEnd:
      ScrollTo(max_scroll());
      return true;
    default:
      return false;
  }
}

void RtfViewer::OnTimer(int id) {
  if (id != kRepeatTimer)
    return;
  if (pressed_part_ == Part::kNone || pressed_part_ == Part::kThumb) {
    KillTimer(kRepeatTimer);
    return;
  }
  RepeatPart();
  SetTimer(kRepeatTimer, std::chrono::milliseconds(50));
}

}  // namespace ui

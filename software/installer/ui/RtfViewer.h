#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gfx/Bitmap.h"
#include "platform/richtext/RtfReader.h"
#include "platform/ui/Window.h"

namespace platform::richtext {
class Layout;
}

namespace ui {

namespace rtf = platform::richtext::rtf;

// A read-only rich-text box with a one-pixel border and a vertical scroll bar that appears when
// the text is taller than the box. It shows RTF documents formatted (platform/richtext/RtfReader.h)
// and other text plainly; it scrolls by the bar (arrows, track, thumb), the wheel and the arrow,
// page, Home and End keys. A link is followed when the button is pressed and released over the same
// link; the handler receives the link's target. Every other key (Enter, Escape...) goes on to
// the parent. UI thread only.
class RtfViewer : public platform::ui::Window {
 public:
  using LinkHandler = std::function<void(const std::string& target)>;

  // Position and size in design pixels. The default link handler is OpenExternalLink, which
  // opens http, https and mailto links only.
  RtfViewer(platform::gfx::Point position,
            platform::gfx::Size size,
            std::string_view text,
            platform::ui::Window* parent,
            int id);
  ~RtfViewer() override;

  // Replaces the whole content: RTF when `text` starts with "{\", plain text otherwise. The
  // view returns to the top.
  void StreamIn(std::string_view text);
  void SetLinkHandler(LinkHandler handler) { link_handler_ = std::move(handler); }

  const rtf::Document& document() const { return document_; }
  // Scroll position in device pixels, 0 to max_scroll().
  int scroll_pos() const { return scroll_; }
  int max_scroll() const;
  bool has_scroll_bar() const { return scroll_bar_; }
  // The text area and the scroll bar's parts, client coordinates, for tests and painting.
  platform::gfx::Rect TextArea() const;
  platform::gfx::Rect ScrollBarArea() const;
  platform::gfx::Rect ThumbArea() const;
  int ScrollBarWidth() const;
  // The link target at a client point, or empty.
  std::string LinkAt(platform::gfx::Point point) const;

  void OnPaint(platform::gfx::Canvas& canvas) override;
  void OnLButtonDown(platform::gfx::Point point) override;
  void OnLButtonUp(platform::gfx::Point point) override;
  void OnMouseMove(platform::gfx::Point point) override;
  bool OnMouseWheel(int delta) override;
  bool OnKeyDown(platform::ui::Key key) override;
  void OnTimer(int id) override;

 private:
  enum class Part { kNone, kUpArrow, kDownArrow, kTrackUp, kTrackDown, kThumb };

  void Relayout();
  void ScrollTo(int pos);
  void ScrollBy(int delta) { ScrollTo(scroll_ + delta); }
  int LineStep() const;
  int PageStep() const;
  Part PartAt(platform::gfx::Point point) const;
  void RepeatPart();
  int LinkIndexAt(platform::gfx::Point point) const;

  rtf::Document document_;
  std::unique_ptr<platform::richtext::Layout> layout_;
  platform::gfx::Bitmap buffer_;
  LinkHandler link_handler_;
  bool scroll_bar_ = false;
  int scroll_ = 0;
  Part pressed_part_ = Part::kNone;
  int drag_offset_ = 0;  // pointer y minus thumb top while the thumb is dragged
  int pressed_link_ = -1;
};

}  // namespace ui

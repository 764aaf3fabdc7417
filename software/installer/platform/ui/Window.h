#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/Canvas.h"
#include "platform/gfx/Geometry.h"

namespace platform::ui {

class TopLevelWindow;

// Keys handed to OnKeyDown; other keys arrive as kKeyOther.
enum Key : int {
  kKeyOther = 0,
  kKeyReturn,
  kKeyEscape,
  kKeyTab,
  kKeySpace,
  kKeyUp,
  kKeyDown,
  kKeyLeft,
  kKeyRight,
  kKeyPageUp,
  kKeyPageDown,
  kKeyHome,
  kKeyEnd,
};

enum class Cursor { kArrow, kHand };

// A child widget: a control id, a rectangle in device pixels relative to its parent, a text and
// virtual handlers. The owner keeps it (usually in a unique_ptr) and destroys it on the UI
// thread; a widget exists as a window from the end of its constructor to the start of its
// destructor. Children paint after their parent, in creation order, clipped to their rectangle.
// Unless said otherwise, every member is for the UI thread only.
class Window {
 public:
  // Creates the widget as the last child of `parent` (null only for a TopLevelWindow).
  Window(Window* parent, int id, gfx::Rect rect, std::string text = {});
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  int id() const { return id_; }
  Window* parent() const { return parent_; }
  TopLevelWindow* top_level();
  // Rectangle in the parent's coordinates, device pixels.
  gfx::Rect rect() const { return rect_; }
  void SetRect(gfx::Rect rect);
  // (0, 0, width, height).
  gfx::Rect ClientRect() const { return {0, 0, rect_.Width(), rect_.Height()}; }
  bool visible() const { return visible_; }
  void SetVisible(bool visible);

  // The window text; SetText stores it and then calls OnTextChanged.
  const std::string& text() const { return text_; }
  void SetText(std::string text);

  // The first direct child with control id `id`, or null.
  Window* FindChild(int id) const;
  const std::vector<Window*>& children() const { return children_; }

  // Asks for a repaint of this widget (the loop coalesces requests and repaints after the
  // current batch of work). Any thread, as long as the widget is alive.
  void Invalidate();
  bool needs_paint() const { return needs_paint_; }

  // A repeating timer calling OnTimer(id) every `interval`; setting an id again restarts it.
  void SetTimer(int id, std::chrono::milliseconds interval);
  void KillTimer(int id);

  // While captured, all mouse input of the UI goes to this widget, even outside it.
  void SetCapture();
  void ReleaseCapture();
  bool HasCapture() const;
  // Keys go to the focused widget first, then to its top-level window.
  void SetFocus();

  // Cursor shown while the mouse is over the widget.
  void SetCursor(Cursor cursor) { cursor_ = cursor; }
  Cursor cursor() const { return cursor_; }

  // Posts OnCommand(this widget's id) to the parent as it is now; the parent handles it after
  // the current handler has returned, and only if both it and this widget still exist then.
  void PostCommand();
  // Posts `call` to the UI loop; it runs only if this widget still exists then.
  void PostToSelf(std::function<void()> call);

  // Handlers. Points are in this widget's client coordinates (outside it while captured).
  virtual void OnPaint(gfx::Canvas& canvas);
  virtual void OnMouseMove(gfx::Point) {}
  virtual void OnMouseLeave() {}
  virtual void OnLButtonDown(gfx::Point) {}
  virtual void OnLButtonUp(gfx::Point) {}
  // Positive `delta` is a turn away from the user; false passes it on to the parent.
  virtual bool OnMouseWheel(int /*delta*/) { return false; }
  virtual void OnTimer(int /*id*/) {}
  // true when handled; otherwise the key goes on to the parent.
  virtual bool OnKeyDown(Key /*key*/) { return false; }
  virtual void OnTextChanged() {}
  // A child with control id `id` was clicked (see PostCommand).
  virtual void OnCommand(int /*id*/) {}

  // Paints this widget and its visible children into `canvas` (origin at this widget's
  // top-left) and clears their repaint requests.
  void PaintTree(gfx::Canvas& canvas);
  // The deepest visible widget under `point` (this widget's coordinates), or null.
  Window* HitTest(gfx::Point point);
  // This widget's top-left in its top-level window's coordinates.
  gfx::Point OriginInTopLevel() const;

 private:
  Window* parent_;
  int id_;
  gfx::Rect rect_;
  std::string text_;
  bool visible_ = true;
  Cursor cursor_ = Cursor::kArrow;
  std::atomic<bool> needs_paint_{true};
  std::vector<Window*> children_;
  std::shared_ptr<Window*> alive_;
};

}  // namespace platform::ui

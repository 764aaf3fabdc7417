#include "platform/ui/Window.h"

#include <algorithm>

#include "platform/ui/Loop.h"
#include "platform/ui/TopLevelWindow.h"

namespace platform::ui {

Window::Window(Window* parent, int id, gfx::Rect rect, std::string text)
    : parent_(parent),
      id_(id),
      rect_(rect),
      text_(std::move(text)),
      alive_(std::make_shared<Window*>(this)) {
  if (parent_ != nullptr)
    parent_->children_.push_back(this);
  Invalidate();
}

Window::~Window() {
  *alive_ = nullptr;
  for (Window* child : children_)
    child->parent_ = nullptr;
  if (parent_ != nullptr) {
    std::erase(parent_->children_, this);
    parent_->Invalidate();
  }
  if (Loop* loop = Loop::Current())
    loop->Forget(this);
}

TopLevelWindow* Window::top_level() {
  Window* window = this;
  while (window->parent_ != nullptr)
    window = window->parent_;
  return dynamic_cast<TopLevelWindow*>(window);
}

void Window::SetRect(gfx::Rect rect) {
  rect_ = rect;
  if (parent_ != nullptr)
    parent_->Invalidate();
  Invalidate();
}

void Window::SetVisible(bool visible) {
  if (visible_ == visible)
    return;
  visible_ = visible;
  if (parent_ != nullptr)
    parent_->Invalidate();
  Invalidate();
}

void Window::SetText(std::string text) {
  text_ = std::move(text);
  OnTextChanged();
}

Window* Window::FindChild(int id) const {
  for (Window* child : children_) {
    if (child->id_ == id)
      return child;
  }
  return nullptr;
}

void Window::Invalidate() {
  needs_paint_ = true;
  if (Loop* loop = Loop::Current())
    loop->RequestRepaint();
}

void Window::SetTimer(int id, std::chrono::milliseconds interval) {
  if (Loop* loop = Loop::Current())
    loop->SetTimer(this, id, interval);
}

void Window::KillTimer(int id) {
  if (Loop* loop = Loop::Current())
    loop->KillTimer(this, id);
}

void Window::SetCapture() {
  if (Loop* loop = Loop::Current())
    loop->SetCapture(this);
}

void Window::ReleaseCapture() {
  Loop* loop = Loop::Current();
  if (loop != nullptr && loop->capture() == this)
    loop->SetCapture(nullptr);
}

bool Window::HasCapture() const {
  Loop* loop = Loop::Current();
  return loop != nullptr && loop->capture() == this;
}

void Window::SetFocus() {
  if (Loop* loop = Loop::Current())
    loop->SetFocus(this);
}

void Window::PostCommand() {
  if (parent_ == nullptr)
    return;
  const int id = id_;
  // A click queued behind one that replaced this widget's screen is a click on a control that
  // is gone: it must not act a second time.
  parent_->PostToSelf([parent = parent_, id, sender = std::weak_ptr<Window*>(alive_)] {
    const auto live = sender.lock();
    if (live && *live != nullptr)
      parent->OnCommand(id);
  });
}

void Window::PostToSelf(std::function<void()> call) {
  PostToUi([alive = std::weak_ptr<Window*>(alive_), call = std::move(call)] {
    auto window = alive.lock();
    if (window && *window != nullptr)
      call();
  });
}

void Window::OnPaint(gfx::Canvas&) {}

void Window::PaintTree(gfx::Canvas& canvas) {
  needs_paint_ = false;
  canvas.Save();
  canvas.ClipRect({0, 0, static_cast<float>(rect_.Width()), static_cast<float>(rect_.Height())});
  OnPaint(canvas);
  for (Window* child : children_) {
    if (!child->visible_) {
      child->needs_paint_ = false;
      continue;
    }
    canvas.Save();
    canvas.Translate(static_cast<float>(child->rect_.left), static_cast<float>(child->rect_.top));
    child->PaintTree(canvas);
    canvas.Restore();
  }
  canvas.Restore();
}

Window* Window::HitTest(gfx::Point point) {
  if (!visible_ || !ClientRect().Contains(point))
    return nullptr;
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    Window* child = *it;
    if (Window* hit = child->HitTest({point.x - child->rect_.left, point.y - child->rect_.top})) {
      return hit;
    }
  }
  return this;
}

gfx::Point Window::OriginInTopLevel() const {
  gfx::Point origin;
  for (const Window* window = this; window->parent_ != nullptr; window = window->parent_) {
    origin.x += window->rect_.left;
    origin.y += window->rect_.top;
  }
  return origin;
}

}  // namespace platform::ui

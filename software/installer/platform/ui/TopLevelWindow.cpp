#include "platform/ui/TopLevelWindow.h"

#include <stdexcept>

#include "platform/ui/Desktop.h"
#include "platform/ui/Loop.h"

namespace platform::ui {
namespace {

Desktop& TheDesktop() {
  return Loop::Current()->desktop();
}

}  // namespace

TopLevelWindow::TopLevelWindow(std::string title, gfx::Size size, TopLevelWindow* owner)
    : Window(nullptr, 0, {0, 0, size.width, size.height}, std::move(title)), owner_(owner) {
  Loop* loop = Loop::Current();
  if (loop == nullptr || !loop->IsUiThread()) {
    throw std::logic_error("top-level windows are made on the UI thread of a live loop");
  }
  native_ =
      loop->desktop().CreateWindow(text(), {std::max(size.width, 1), std::max(size.height, 1)},
                                   owner != nullptr ? owner->native_ : 0);
  if (native_ == 0)
    throw std::runtime_error("cannot create a window");
  Center();
  loop->AddTopLevel(this);
}

TopLevelWindow::~TopLevelWindow() {
  if (Loop* loop = Loop::Current())
    loop->RemoveTopLevel(this);
  if (in_modal_)
    modal_ended_ = true;
  if (Loop* loop = Loop::Current())
    loop->desktop().DestroyWindow(native_);
}

void TopLevelWindow::Center() {
  const gfx::Rect area = owner_ != nullptr ? gfx::Rect::FromPointSize(
                                                 owner_->ScreenPosition(),
                                                 {owner_->rect().Width(), owner_->rect().Height()})
                                           : TheDesktop().WorkArea();
  TheDesktop().Move(native_, {area.left + (area.Width() - rect().Width()) / 2,
                              area.top + (area.Height() - rect().Height()) / 2});
}

void TopLevelWindow::Show() {
  TheDesktop().Show(native_);
  shown_ = true;
  Invalidate();
}

void TopLevelWindow::Hide() {
  TheDesktop().Hide(native_);
  shown_ = false;
}

void TopLevelWindow::Resize(gfx::Size size) {
  TheDesktop().Resize(native_, {std::max(size.width, 1), std::max(size.height, 1)});
  SetRect({0, 0, size.width, size.height});
  Center();
}

gfx::Point TopLevelWindow::ScreenPosition() const {
  return TheDesktop().Position(native_);
}

bool TopLevelWindow::IsDragPoint(gfx::Point point) {
  return caption_band_.Contains(point) && HitTest(point) == this;
}

void TopLevelWindow::SetEnabled(bool enabled) {
  enabled_ = enabled;
}

void TopLevelWindow::SetIcon(const gfx::Bitmap& icon) {
  TheDesktop().SetIcon(native_, icon);
}

int TopLevelWindow::RunModal(int result_when_closing) {
  Loop* loop = Loop::Current();
  const bool owner_was_enabled = owner_ != nullptr && owner_->enabled();
  if (owner_was_enabled)
    owner_->SetEnabled(false);
  in_modal_ = true;
  modal_ended_ = false;
  modal_result_ = result_when_closing;
  Show();
  loop->RunUntil([this] { return modal_ended_; });
  in_modal_ = false;
  const int result = modal_ended_ ? modal_result_ : result_when_closing;
  Hide();
  if (owner_was_enabled) {
    owner_->SetEnabled(true);
    if (owner_->shown())
      TheDesktop().Raise(owner_->native_);
  }
  return result;
}

void TopLevelWindow::EndModal(int result) {
  if (!in_modal_ || modal_ended_)
    return;
  modal_result_ = result;
  modal_ended_ = true;
}

void TopLevelWindow::OnPaint(gfx::Canvas& canvas) {
  canvas.FillRect({0, 0, static_cast<float>(rect().Width()), static_cast<float>(rect().Height())},
                  0xFFFFFFFF);
}

void TopLevelWindow::OnTextChanged() {
  TheDesktop().SetTitle(native_, text());
}

bool TopLevelWindow::TreeNeedsPaint() {
  std::vector<Window*> pending{this};
  while (!pending.empty()) {
    Window* window = pending.back();
    pending.pop_back();
    if (window->needs_paint())
      return true;
    pending.insert(pending.end(), window->children().begin(), window->children().end());
  }
  return false;
}

const gfx::Bitmap& TopLevelWindow::Render() {
  if (back_buffer_.width() != rect().Width() || back_buffer_.height() != rect().Height()) {
    back_buffer_ = gfx::Bitmap(rect().Width(), rect().Height(), 0xFFFFFFFF);
  }
  {
    gfx::Canvas canvas(back_buffer_);
    PaintTree(canvas);
  }
  ++paint_count_;
  return back_buffer_;
}

std::uint32_t TopLevelWindow::ScreenPixelForTesting(int x, int y) const {
  return shown_ ? TheDesktop().PresentedPixel(native_, x, y) : 0;
}

void TopLevelWindow::Repaint() {
  const gfx::Bitmap& pixels = Render();
  if (shown_ && !pixels.empty())
    TheDesktop().Present(native_, pixels);
}

}  // namespace platform::ui

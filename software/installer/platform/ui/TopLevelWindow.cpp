#include "platform/ui/TopLevelWindow.h"

#include <SDL.h>

#include <stdexcept>

#include "platform/ui/Loop.h"

namespace platform::ui {
namespace {

SDL_Window* Sdl(void* window) {
  return static_cast<SDL_Window*>(window);
}

SDL_HitTestResult CaptionHitTest(SDL_Window*, const SDL_Point* point, void* data) {
  auto* window = static_cast<TopLevelWindow*>(data);
  return window->IsDragPoint({point->x, point->y}) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

}  // namespace

TopLevelWindow::TopLevelWindow(std::string title, gfx::Size size, TopLevelWindow* owner)
    : Window(nullptr, 0, {0, 0, size.width, size.height}, std::move(title)), owner_(owner) {
  Loop* loop = Loop::Current();
  if (loop == nullptr || !loop->IsUiThread()) {
    throw std::logic_error("top-level windows are made on the UI thread of a live loop");
  }
  SDL_Window* window = SDL_CreateWindow(
      text().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, std::max(size.width, 1),
      std::max(size.height, 1), SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
  if (window == nullptr)
    throw std::runtime_error(SDL_GetError());
  sdl_window_ = window;
  sdl_id_ = SDL_GetWindowID(window);
  SDL_SetWindowHitTest(window, CaptionHitTest, this);
  Center();
  loop->AddTopLevel(this);
}

TopLevelWindow::~TopLevelWindow() {
  if (Loop* loop = Loop::Current())
    loop->RemoveTopLevel(this);
  if (in_modal_)
    modal_ended_ = true;
  SDL_DestroyWindow(Sdl(sdl_window_));
}

void TopLevelWindow::Center() {
  int x = SDL_WINDOWPOS_CENTERED;
  int y = SDL_WINDOWPOS_CENTERED;
  if (owner_ != nullptr) {
    const gfx::Point at = owner_->ScreenPosition();
    x = at.x + (owner_->rect().Width() - rect().Width()) / 2;
    y = at.y + (owner_->rect().Height() - rect().Height()) / 2;
  }
  SDL_SetWindowPosition(Sdl(sdl_window_), x, y);
}

void TopLevelWindow::Show() {
  SDL_Window* window = Sdl(sdl_window_);
  SDL_ShowWindow(window);
  SDL_RaiseWindow(window);
  // Not every video driver can move the focus; the window is usable without it.
  SDL_SetWindowInputFocus(window);
  shown_ = true;
  Invalidate();
}

void TopLevelWindow::Hide() {
  SDL_HideWindow(Sdl(sdl_window_));
  shown_ = false;
}

void TopLevelWindow::Resize(gfx::Size size) {
  SDL_SetWindowSize(Sdl(sdl_window_), std::max(size.width, 1), std::max(size.height, 1));
  SetRect({0, 0, size.width, size.height});
  Center();
}

gfx::Point TopLevelWindow::ScreenPosition() const {
  gfx::Point p;
  SDL_GetWindowPosition(Sdl(sdl_window_), &p.x, &p.y);
  return p;
}

bool TopLevelWindow::IsDragPoint(gfx::Point point) {
  return caption_band_.Contains(point) && HitTest(point) == this;
}

void TopLevelWindow::SetEnabled(bool enabled) {
  enabled_ = enabled;
}

void TopLevelWindow::SetIcon(const gfx::Bitmap& icon) {
  if (icon.empty())
    return;
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormat(0, icon.width(), icon.height(), 32, SDL_PIXELFORMAT_ARGB8888);
  if (surface == nullptr)
    return;  // No icon is better than no window.
  // SDL wants straight alpha; the bitmap holds premultiplied pixels.
  for (int y = 0; y < icon.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) +
                                                 y * surface->pitch);
    for (int x = 0; x < icon.width(); ++x) {
      const std::uint32_t p = icon.Pixel(x, y);
      const std::uint32_t a = p >> 24;
      auto channel = [&](int shift) {
        const std::uint32_t c = (p >> shift) & 0xFF;
        return a == 0 ? 0u : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
      };
      row[x] = (a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
    }
  }
  SDL_SetWindowIcon(Sdl(sdl_window_), surface);
  SDL_FreeSurface(surface);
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
      SDL_RaiseWindow(Sdl(owner_->sdl_window_));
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
  SDL_SetWindowTitle(Sdl(sdl_window_), text().c_str());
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
  if (!shown_)
    return 0;
  SDL_Surface* surface = SDL_GetWindowSurface(Sdl(sdl_window_));
  if (surface == nullptr || x < 0 || y < 0 || x >= surface->w || y >= surface->h)
    return 0;
  std::uint32_t argb = 0;
  SDL_LockSurface(surface);
  const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch;
  SDL_ConvertPixels(1, 1, surface->format->format, row + x * surface->format->BytesPerPixel,
                    surface->pitch, SDL_PIXELFORMAT_ARGB8888, &argb, 4);
  SDL_UnlockSurface(surface);
  return argb;
}

void TopLevelWindow::Repaint() {
  const gfx::Bitmap& pixels = Render();
  if (!shown_ || pixels.empty())
    return;
  SDL_Window* window = Sdl(sdl_window_);
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface == nullptr)
    return;  // The driver has no frame buffer; nothing to show.
  const int width = std::min(surface->w, pixels.width());
  const int height = std::min(surface->h, pixels.height());
  SDL_LockSurface(surface);
  SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_ARGB8888, pixels.data(), pixels.stride(),
                    surface->format->format, surface->pixels, surface->pitch);
  SDL_UnlockSurface(surface);
  SDL_UpdateWindowSurface(window);
}

}  // namespace platform::ui

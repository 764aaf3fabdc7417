#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/ui/StartupTrace.h"
#include "platform/ui/X11State.h"

namespace platform::ui {

void X11Desktop::State::FreeImage(Image& image) {
  if (image.image == nullptr)
    return;
  if (image.shared) {
    XShmDetach(display, &image.shm);
    XSync(display, False);
    shmdt(image.shm.shmaddr);
    image.image->data = nullptr;
  }
  if (image.borrowed)
    image.image->data = nullptr;
  XDestroyImage(image.image);
  image = {};
}

// A shared-memory image; false (and nothing made) when the server refuses.
bool X11Desktop::State::MakeSharedImage(Image& image, gfx::Size size) {
  XImage* made = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &image.shm, size.width,
                                 size.height);
  if (made == nullptr)
    return false;
  const std::size_t bytes = static_cast<std::size_t>(made->bytes_per_line) * made->height;
  image.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (image.shm.shmid < 0) {
    XDestroyImage(made);
    return false;
  }
  image.shm.shmaddr = static_cast<char*>(shmat(image.shm.shmid, nullptr, 0));
  if (image.shm.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(image.shm.shmid, IPC_RMID, nullptr);
    XDestroyImage(made);
    return false;
  }
  made->data = image.shm.shmaddr;
  image.shm.readOnly = False;
  x11::g_last_error = 0;
  const bool attached = XShmAttach(display, &image.shm) != 0;
  XSync(display, False);
  // Marked for removal now, so the segment goes away with the last detach, crash or not.
  shmctl(image.shm.shmid, IPC_RMID, nullptr);
  if (!attached || x11::g_last_error != 0) {
    shmdt(image.shm.shmaddr);
    made->data = nullptr;
    XDestroyImage(made);
    image.shm = {};
    return false;
  }
  image.image = made;
  image.shared = true;
  return true;
}

bool X11Desktop::State::MakePlainImage(Image& image, gfx::Size size) {
  XImage* made =
      XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, size.width, size.height, 32, 0);
  if (made == nullptr)
    return false;
  made->data =
      static_cast<char*>(std::calloc(static_cast<std::size_t>(made->bytes_per_line), made->height));
  if (made->data == nullptr) {
    XDestroyImage(made);
    return false;
  }
  image.image = made;
  image.shared = false;
  return true;
}

// An image over `pixels` themselves, when the server takes them as they are (32-bit pixels
// in this machine's byte order, 8 bits a channel, rows without padding): nothing is copied
// on this side. False, and nothing made, otherwise.
bool X11Desktop::State::BorrowImage(Image& image, const std::uint32_t* pixels, gfx::Size size) {
  XImage* made = XCreateImage(display, visual, depth, ZPixmap, 0,
                              reinterpret_cast<char*>(const_cast<std::uint32_t*>(pixels)),
                              size.width, size.height, 32, size.width * 4);
  if (made == nullptr)
    return false;
  const int native = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  if (made->bits_per_pixel != 32 || made->byte_order != native ||
      made->bytes_per_line != size.width * 4 || red.mask != 0xFF0000 || green.mask != 0xFF00 ||
      blue.mask != 0xFF) {
    made->data = nullptr;
    XDestroyImage(made);
    return false;
  }
  image.image = made;
  image.shared = false;
  image.borrowed = true;
  return true;
}

// `pixels`: `size` premultiplied ARGB pixels, row by row.
void X11Desktop::State::FillImage(XImage* image, const std::uint32_t* pixels, gfx::Size size) {
  const int width = std::min(image->width, size.width);
  const int height = std::min(image->height, size.height);
  const int native = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  const bool same_layout = image->bits_per_pixel == 32 && image->byte_order == native &&
                           red.mask == 0xFF0000 && green.mask == 0xFF00 && blue.mask == 0xFF;
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * size.width;
    if (same_layout) {
      std::memcpy(image->data + static_cast<std::size_t>(y) * image->bytes_per_line, row,
                  static_cast<std::size_t>(width) * 4);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = row[x];
      XPutPixel(
          image, x, y,
          red.Encode((p >> 16) & 0xFF) | green.Encode((p >> 8) & 0xFF) | blue.Encode(p & 0xFF));
    }
  }
}

void X11Desktop::State::PutImage(::Window window, Win& win) {
  XImage* image = win.image.image;
  if (image == nullptr || !win.mapped)
    return;
  if (win.image.shared) {
    XShmPutImage(display, window, win.gc, image, 0, 0, 0, 0, image->width, image->height, False);
    // The server has read the segment once the request is done; only then may the next
    // frame be written into it.
    XSync(display, False);
  } else {
    XPutImage(display, window, win.gc, image, 0, 0, 0, 0, image->width, image->height);
    // The early picture is traced as the first frame only once the server has it.
    if (win.early)
      XSync(display, False);
    else
      XFlush(display);
  }
  win.shown = true;
  NoteFrameShown(!win.early);
}

void X11Desktop::Present(NativeWindow window, const gfx::Bitmap& pixels) {
  if (!pixels.empty())
    PresentPixels(window, pixels.data(), {pixels.width(), pixels.height()}, false);
}

void X11Desktop::PresentPixels(NativeWindow window,
                               const std::uint32_t* pixels,
                               gfx::Size size,
                               bool early) {
  State& s = *state_;
  State::Win* win = s.Find(window);
  if (win == nullptr)
    return;
  State::Image& image = win->image;
  if (image.image != nullptr && (image.borrowed || image.image->width != win->size.width ||
                                 image.image->height != win->size.height)) {
    s.FreeImage(image);
  }
  if (early && size.width == win->size.width && size.height == win->size.height &&
      s.BorrowImage(image, pixels, size)) {
    win->early = true;
    s.PutImage(window, *win);
    return;
  }
  if (image.image == nullptr) {
    if (s.shm && !s.MakeSharedImage(image, win->size))
      s.shm = false;  // the server refused; every later image goes the plain way
    if (image.image == nullptr && !s.MakePlainImage(image, win->size))
      return;
  }
  win->early = early;
  s.FillImage(image.image, pixels, size);
  s.PutImage(window, *win);
  if (!early && !win->presented && win->mapped) {
    win->presented = true;
    if (win->pending_cursor >= 0)
      s.DefineCursor(window, *win, win->pending_cursor);
  }
}

std::uint32_t X11Desktop::PresentedPixel(NativeWindow window, int x, int y) {
  State& s = *state_;
  State::Win* win = s.Find(window);
  if (win == nullptr || win->image.image == nullptr || x < 0 || y < 0 ||
      x >= win->image.image->width || y >= win->image.image->height) {
    return 0;
  }
  const unsigned long pixel = XGetPixel(win->image.image, x, y);
  return 0xFF000000u | (s.red.Decode(pixel) << 16) | (s.green.Decode(pixel) << 8) |
         s.blue.Decode(pixel);
}

bool X11Desktop::ShowEarly(const std::string& title,
                           gfx::Size size,
                           std::span<const std::uint32_t> pixels) {
  State& s = *state_;
  if (size.width <= 0 || size.height <= 0 ||
      pixels.size() != static_cast<std::size_t>(size.width) * size.height) {
    return false;
  }
  const NativeWindow window = CreateWindow(title, size, 0);
  if (window == 0)
    return false;
  const gfx::Rect area = WorkArea();
  Move(window,
       {area.left + (area.Width() - size.width) / 2, area.top + (area.Height() - size.height) / 2});
  // Mapped first, so that the server and the window manager map it while the picture travels;
  // asking for the focus waits until the picture is up.
  Show(window);
  State::Win& win = *s.Find(window);
  win.activate_on_map = false;
  PresentPixels(window, pixels.data(), size, true);
  // The picture goes up when the window is mapped and exposed; other events stay queued for
  // the loop. A window manager that holds the window back (another workspace, focus rules)
  // is not waited for long: the loop puts the picture up at the window's first exposure.
  constexpr int kWaitMs = 200;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::deque<InputEvent> ignored;
  while (!win.shown) {
    XEvent event;
    if (XCheckWindowEvent(s.display, window, ExposureMask | StructureNotifyMask, &event)) {
      s.Translate(event, ignored);
      continue;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long waited_ms =
        (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited_ms >= kWaitMs)
      break;
    pollfd ready{ConnectionNumber(s.display), POLLIN, 0};
    poll(&ready, 1, static_cast<int>(kWaitMs - waited_ms));
  }
  if (win.mapped)
    s.Activate(window);
  else
    win.activate_on_map = true;
  XFlush(s.display);
  s.early_window = window;
  s.early_title = title;
  s.early_size = size;
  return true;
}

void X11Desktop::HideEarly() {
  if (state_->early_window != 0)
    Hide(state_->early_window);
}

bool X11Desktop::SharesMemory() const {
  return state_->shm;
}

}  // namespace platform::ui

#include <X11/Xatom.h>
#include <X11/cursorfont.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/ui/X11State.h"

namespace platform::ui {
namespace {

// `utf8` in ISO 8859-1 when it is well-formed UTF-8 of printable Latin-1 characters (tab and
// newline allowed), the text an X STRING property may hold; nullopt otherwise.
std::optional<std::string> Latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    unsigned code = c;
    if (c >= 0x80) {
      // Two-byte sequences C2 80 - C3 BF are U+0080 - U+00FF.
      if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size())
        return std::nullopt;
      const auto next = static_cast<unsigned char>(utf8[++i]);
      if ((next & 0xC0) != 0x80)
        return std::nullopt;
      code = ((c & 0x1Fu) << 6) | (next & 0x3Fu);
    }
    const bool printable =
        (code >= 0x20 && code < 0x7F) || code >= 0xA0 || code == '\t' || code == '\n';
    if (!printable)
      return std::nullopt;
    out += static_cast<char>(code);
  }
  return out;
}

}  // namespace

std::vector<unsigned long> X11Desktop::State::Longs(::Window window, Atom property, Atom type) {
  std::vector<unsigned long> values;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      values.assign(longs, longs + count);
    }
    XFree(data);
  }
  return values;
}

// Whether a running window manager announces `atom` (a stale list of one that has exited
// does not count).
bool X11Desktop::State::WmSupports(Atom atom) {
  const auto check = Longs(root, net_supporting_wm_check, XA_WINDOW);
  if (check.empty())
    return false;
  x11::g_last_error = 0;
  const auto self = Longs(check[0], net_supporting_wm_check, XA_WINDOW);
  if (x11::g_last_error != 0 || self.empty() || self[0] != check[0])
    return false;
  const auto supported = Longs(root, net_supported, XA_ATOM);
  return std::find(supported.begin(), supported.end(), atom) != supported.end();
}

void X11Desktop::State::SendToRoot(::Window window, Atom type, std::initializer_list<long> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  int i = 0;
  for (long value : data)
    event.xclient.data.l[i++] = value;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void X11Desktop::State::Activate(::Window window) {
  if (WmSupports(net_active_window)) {
    SendToRoot(window, net_active_window, {1, CurrentTime, 0});
  } else {
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
  }
}

void X11Desktop::State::SetSizeHints(::Window window, gfx::Size size, const gfx::Point* position) {
  XSizeHints* hints = XAllocSizeHints();
  if (hints == nullptr)
    return;
  hints->flags = PMinSize | PMaxSize;
  hints->min_width = hints->max_width = size.width;
  hints->min_height = hints->max_height = size.height;
  if (position != nullptr) {
    hints->flags |= USPosition | PPosition;
    hints->x = position->x;
    hints->y = position->y;
  }
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
}

// Shows cursor `kind` (0 the arrow, 1 the hand) on the window.
void X11Desktop::State::DefineCursor(::Window window, Win& win, int kind) {
  if (win.cursor == kind)
    return;
  if (cursors[kind] == 0)
    cursors[kind] = XCreateFontCursor(display, kind == 1 ? XC_hand2 : XC_left_ptr);
  XDefineCursor(display, window, cursors[kind]);
  win.cursor = kind;
  XFlush(display);
}

void X11Desktop::Show(NativeWindow window) {
  State& s = *state_;
  State::Win* win = s.Find(window);
  if (win == nullptr)
    return;
  if (win->mapped) {
    s.Activate(window);
  } else {
    win->activate_on_map = true;
    XMapRaised(s.display, window);
  }
  XFlush(s.display);
}

void X11Desktop::Hide(NativeWindow window) {
  State& s = *state_;
  State::Win* win = s.Find(window);
  if (win == nullptr)
    return;
  // Not shown from now on, so a Show before the UnmapNotify arrives maps the window again.
  win->mapped = false;
  win->activate_on_map = false;
  XWithdrawWindow(s.display, window, s.screen);
  XFlush(s.display);
}

void X11Desktop::Raise(NativeWindow window) {
  State& s = *state_;
  State::Win* win = s.Find(window);
  if (win != nullptr && win->mapped) {
    s.Activate(window);
    XFlush(s.display);
  }
}

void X11Desktop::Resize(NativeWindow window, gfx::Size size) {
  State& s = *state_;
  State::Win* win = s.Find(window);
  if (win == nullptr)
    return;
  size = {std::max(size.width, 1), std::max(size.height, 1)};
  win->size = size;
  s.SetSizeHints(window, size, nullptr);
  XResizeWindow(s.display, window, size.width, size.height);
  XFlush(s.display);
}

void X11Desktop::Move(NativeWindow window, gfx::Point at) {
  State& s = *state_;
  State::Win* win = s.Find(window);
  if (win == nullptr)
    return;
  s.SetSizeHints(window, win->size, &at);
  XMoveWindow(s.display, window, at.x, at.y);
  XFlush(s.display);
}

gfx::Point X11Desktop::Position(NativeWindow window) {
  State& s = *state_;
  if (s.Find(window) == nullptr)
    return {};
  gfx::Point at;
  ::Window child = 0;
  XTranslateCoordinates(s.display, window, s.root, 0, 0, &at.x, &at.y, &child);
  return at;
}

gfx::Rect X11Desktop::WorkArea() {
  State& s = *state_;
  const gfx::Rect screen{0, 0, DisplayWidth(s.display, s.screen),
                         DisplayHeight(s.display, s.screen)};
  const auto area = s.Longs(s.root, s.net_workarea, XA_CARDINAL);
  const auto current = s.Longs(s.root, s.net_current_desktop, XA_CARDINAL);
  const std::size_t at = 4 * (current.empty() ? 0 : current[0]);
  if (area.size() < at + 4 || area[at + 2] == 0 || area[at + 3] == 0)
    return screen;
  const int left = static_cast<int>(area[at]);
  const int top = static_cast<int>(area[at + 1]);
  return {left, top, left + static_cast<int>(area[at + 2]), top + static_cast<int>(area[at + 3])};
}

void X11Desktop::SetTitle(NativeWindow window, const std::string& title) {
  State& s = *state_;
  if (s.Find(window) == nullptr)
    return;
  XChangeProperty(s.display, window, s.net_wm_name, s.utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  // The older WM_NAME, for tools that read only that: Latin-1 as STRING, written directly
  // (converting through Xlib would first load its locale database, which costs start-up),
  // anything else as Xlib converts it.
  if (const auto latin1 = Latin1(title)) {
    XChangeProperty(s.display, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(latin1->data()),
                    static_cast<int>(latin1->size()));
    XFlush(s.display);
    return;
  }
  XTextProperty text{};
  char* list[] = {const_cast<char*>(title.c_str())};
  if (Xutf8TextListToTextProperty(s.display, list, 1, XStdICCTextStyle, &text) >= Success &&
      text.value != nullptr) {
    XSetWMName(s.display, window, &text);
    XFree(text.value);
  }
  XFlush(s.display);
}

void X11Desktop::SetIcon(NativeWindow window, const gfx::Bitmap& icon) {
  State& s = *state_;
  if (s.Find(window) == nullptr || icon.empty())
    return;
  // Width, height, then straight-alpha ARGB pixels, each in a long as format 32 requires.
  std::vector<unsigned long> data;
  data.reserve(2 + static_cast<std::size_t>(icon.width()) * icon.height());
  data.push_back(static_cast<unsigned long>(icon.width()));
  data.push_back(static_cast<unsigned long>(icon.height()));
  for (int y = 0; y < icon.height(); ++y) {
    for (int x = 0; x < icon.width(); ++x) {
      const std::uint32_t p = icon.Pixel(x, y);
      const std::uint32_t a = p >> 24;
      auto channel = [&](int shift) {
        const std::uint32_t c = (p >> shift) & 0xFF;
        return a == 0 ? 0u : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
      };
      data.push_back((a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0));
    }
  }
  XChangeProperty(s.display, window, s.net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
  XFlush(s.display);
}

void X11Desktop::SetCursor(NativeWindow window, Cursor cursor) {
  State& s = *state_;
  State::Win* win = s.Find(window);
  if (win == nullptr)
    return;
  const int kind = cursor == Cursor::kHand ? 1 : 0;
  if (!win->presented) {
    win->pending_cursor = kind;
    return;
  }
  s.DefineCursor(window, *win, kind);
}

}  // namespace platform::ui

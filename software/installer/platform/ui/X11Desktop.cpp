#include "platform/ui/X11Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysinfo/DisplayConnection.h"
#include "platform/ui/StartupTrace.h"

namespace platform::ui {
namespace {

// The code of the last X error; Xlib's default handler would end the process instead, and a
// window may vanish or a request be refused (shared memory over a remote connection) at any time.
int g_last_error = 0;

int RememberError(::Display*, XErrorEvent* event) {
  g_last_error = event->error_code;
  return 0;
}

// One colour channel of a TrueColor visual.
struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(unsigned long m = 0) : mask(m) {
    if (mask == 0)
      return;
    shift = std::countr_zero(mask);
    bits = std::popcount(mask);
  }
  unsigned long Encode(std::uint32_t value8) const {
    if (bits == 0)
      return 0;
    const unsigned long max = (1ul << bits) - 1;
    return ((value8 * max + 127) / 255) << shift;
  }
  std::uint32_t Decode(unsigned long pixel) const {
    if (bits == 0)
      return 0;
    const unsigned long max = (1ul << bits) - 1;
    return static_cast<std::uint32_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
  }
};

Key MapKey(KeySym sym) {
  switch (sym) {
    case XK_Return:
    case XK_KP_Enter:
      return kKeyReturn;
    case XK_Escape:
      return kKeyEscape;
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return kKeyTab;
    case XK_space:
    case XK_KP_Space:
      return kKeySpace;
    case XK_Up:
    case XK_KP_Up:
      return kKeyUp;
    case XK_Down:
    case XK_KP_Down:
      return kKeyDown;
    case XK_Left:
    case XK_KP_Left:
      return kKeyLeft;
    case XK_Right:
    case XK_KP_Right:
      return kKeyRight;
    case XK_Page_Up:
    case XK_KP_Page_Up:
      return kKeyPageUp;
    case XK_Page_Down:
    case XK_KP_Page_Down:
      return kKeyPageDown;
    case XK_Home:
    case XK_KP_Home:
      return kKeyHome;
    case XK_End:
    case XK_KP_End:
      return kKeyEnd;
    default:
      return kKeyOther;
  }
}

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

// Shared memory only reaches a server on this machine.
bool IsLocalConnection(const char* name) {
  return name != nullptr &&
         (name[0] == ':' || name[0] == '/' || std::strncmp(name, "unix:", 5) == 0);
}

}  // namespace

struct X11Desktop::State {
  struct Image {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool shared = false;
    // The pixels are the caller's (ShowEarly's picture), not ours to write or free.
    bool borrowed = false;
  };
  struct Win {
    gfx::Size size;
    GC gc = nullptr;
    Image image;
    int cursor = -1;
    // The cursor asked for before the window's first image: making one loads the cursor theme,
    // which the first frame does not wait for.
    int pending_cursor = -1;
    bool presented = false;
    // The image is the picture ShowEarly was given, not one the program drew.
    bool early = false;
    // The server has had an image for the window at least once.
    bool shown = false;
    bool mapped = false;
    bool activate_on_map = false;
  };

  ::Display* display = nullptr;
  int screen = 0;
  ::Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;
  bool own_colormap = false;
  Channel red, green, blue;
  bool shm = false;
  XErrorHandler previous_handler = nullptr;
  ::Cursor cursors[2] = {0, 0};
  std::map<::Window, Win> windows;
  // The window ShowEarly made, until CreateWindow takes it over.
  ::Window early_window = 0;
  std::string early_title;
  gfx::Size early_size;

  // The last press of the left button, for BeginMove.
  ::Window press_window = 0;
  int press_root_x = 0;
  int press_root_y = 0;
  // A move by hand (no window manager to do it): the pointer's start and the window's origin.
  ::Window moving = 0;
  int move_root_x = 0;
  int move_root_y = 0;
  gfx::Point move_origin;

  Atom wm_protocols, wm_delete_window, motif_wm_hints, net_wm_name, utf8_string, net_wm_icon,
      net_wm_moveresize, net_supported, net_supporting_wm_check, net_active_window, net_wm_pid,
      net_workarea, net_current_desktop, net_wm_window_type, net_wm_window_type_normal,
      net_wm_window_type_dialog;

  Win* Find(::Window window) {
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : &it->second;
  }

  std::vector<unsigned long> Longs(::Window window, Atom property, Atom type) {
    std::vector<unsigned long> values;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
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
  bool WmSupports(Atom atom) {
    const auto check = Longs(root, net_supporting_wm_check, XA_WINDOW);
    if (check.empty())
      return false;
    g_last_error = 0;
    const auto self = Longs(check[0], net_supporting_wm_check, XA_WINDOW);
    if (g_last_error != 0 || self.empty() || self[0] != check[0])
      return false;
    const auto supported = Longs(root, net_supported, XA_ATOM);
    return std::find(supported.begin(), supported.end(), atom) != supported.end();
  }

  void SendToRoot(::Window window, Atom type, std::initializer_list<long> data) {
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

  void Activate(::Window window) {
    if (WmSupports(net_active_window)) {
      SendToRoot(window, net_active_window, {1, CurrentTime, 0});
    } else {
      XRaiseWindow(display, window);
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
  }

  void SetSizeHints(::Window window, gfx::Size size, const gfx::Point* position) {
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

  void FreeImage(Image& image) {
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
  bool MakeSharedImage(Image& image, gfx::Size size) {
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
    g_last_error = 0;
    const bool attached = XShmAttach(display, &image.shm) != 0;
    XSync(display, False);
    // Marked for removal now, so the segment goes away with the last detach, crash or not.
    shmctl(image.shm.shmid, IPC_RMID, nullptr);
    if (!attached || g_last_error != 0) {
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

  bool MakePlainImage(Image& image, gfx::Size size) {
    XImage* made =
        XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, size.width, size.height, 32, 0);
    if (made == nullptr)
      return false;
    made->data = static_cast<char*>(
        std::calloc(static_cast<std::size_t>(made->bytes_per_line), made->height));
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
  bool BorrowImage(Image& image, const std::uint32_t* pixels, gfx::Size size) {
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
  void FillImage(XImage* image, const std::uint32_t* pixels, gfx::Size size) {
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

  // Shows cursor `kind` (0 the arrow, 1 the hand) on the window.
  void DefineCursor(::Window window, Win& win, int kind) {
    if (win.cursor == kind)
      return;
    if (cursors[kind] == 0)
      cursors[kind] = XCreateFontCursor(display, kind == 1 ? XC_hand2 : XC_left_ptr);
    XDefineCursor(display, window, cursors[kind]);
    win.cursor = kind;
    XFlush(display);
  }

  void PutImage(::Window window, Win& win) {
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

  // Takes one X event; true when it became input for the loop.
  bool Translate(XEvent& event, std::deque<InputEvent>& out) {
    const ::Window window = event.xany.window;
    Win* win = Find(window);
    if (win == nullptr)
      return false;
    InputEvent input;
    input.window = window;
    switch (event.type) {
      case ButtonPress:
        if (moving != 0)
          return false;
        input.x = event.xbutton.x;
        input.y = event.xbutton.y;
        if (event.xbutton.button == Button1) {
          press_window = window;
          press_root_x = event.xbutton.x_root;
          press_root_y = event.xbutton.y_root;
          input.type = InputEvent::Type::kButtonDown;
        } else if (event.xbutton.button == Button4 || event.xbutton.button == Button5) {
          input.type = InputEvent::Type::kWheel;
          input.wheel_delta = event.xbutton.button == Button4 ? 1 : -1;
        } else {
          return false;
        }
        break;
      case ButtonRelease:
        if (event.xbutton.button != Button1)
          return false;
        if (moving != 0) {
          moving = 0;
          return false;
        }
        input.type = InputEvent::Type::kButtonUp;
        input.x = event.xbutton.x;
        input.y = event.xbutton.y;
        break;
      case MotionNotify:
        // Only the latest position matters, but never skip past a press or a release.
        while (XEventsQueued(display, QueuedAlready) > 0) {
          XEvent next;
          XPeekEvent(display, &next);
          if (next.type != MotionNotify || next.xany.window != window)
            break;
          XNextEvent(display, &event);
        }
        if (moving == window) {
          XMoveWindow(display, window, move_origin.x + event.xmotion.x_root - move_root_x,
                      move_origin.y + event.xmotion.y_root - move_root_y);
          return false;
        }
        input.type = InputEvent::Type::kMouseMove;
        input.x = event.xmotion.x;
        input.y = event.xmotion.y;
        break;
      case EnterNotify:
        if (event.xcrossing.mode != NotifyNormal)
          return false;
        input.type = InputEvent::Type::kMouseMove;
        input.x = event.xcrossing.x;
        input.y = event.xcrossing.y;
        break;
      case LeaveNotify:
        if (event.xcrossing.mode != NotifyNormal)
          return false;
        input.type = InputEvent::Type::kMouseLeave;
        break;
      case KeyPress:
        input.type = InputEvent::Type::kKey;
        input.key = MapKey(XLookupKeysym(&event.xkey, 0));
        break;
      case ClientMessage:
        if (event.xclient.message_type != wm_protocols || event.xclient.format != 32 ||
            static_cast<Atom>(event.xclient.data.l[0]) != wm_delete_window) {
          return false;
        }
        input.type = InputEvent::Type::kCloseRequest;
        break;
      case Expose:
        // The last image is still at hand; showing it again needs no new paint.
        if (event.xexpose.count == 0)
          PutImage(window, *win);
        return false;
      case MapNotify:
        win->mapped = true;
        if (win->activate_on_map) {
          win->activate_on_map = false;
          Activate(window);
        }
        return false;
      case UnmapNotify:
        win->mapped = false;
        return false;
      default:
        return false;
    }
    out.push_back(input);
    return true;
  }
};

std::unique_ptr<X11Desktop> X11Desktop::Open(const char* name) {
  ::Display* display = sysinfo::OpenDisplay(name);
  if (display == nullptr)
    return nullptr;
  auto state = std::make_unique<State>();
  State& s = *state;
  s.display = display;
  s.previous_handler = XSetErrorHandler(RememberError);
  s.screen = DefaultScreen(display);
  s.root = RootWindow(display, s.screen);
  s.visual = DefaultVisual(display, s.screen);
  s.depth = DefaultDepth(display, s.screen);
  s.colormap = DefaultColormap(display, s.screen);
  if (s.visual->c_class != TrueColor || s.depth < 15) {
    XVisualInfo info;
    if (!XMatchVisualInfo(display, s.screen, 24, TrueColor, &info)) {
      XSetErrorHandler(s.previous_handler);
      XCloseDisplay(display);
      return nullptr;
    }
    s.visual = info.visual;
    s.depth = info.depth;
    s.colormap = XCreateColormap(display, s.root, s.visual, AllocNone);
    s.own_colormap = true;
  }
  s.red = Channel(s.visual->red_mask);
  s.green = Channel(s.visual->green_mask);
  s.blue = Channel(s.visual->blue_mask);
  s.shm = IsLocalConnection(DisplayString(display)) && XShmQueryExtension(display);

  // One round trip for all of them.
  struct Named {
    const char* name;
    Atom* atom;
  };
  const Named named[] = {
      {"WM_PROTOCOLS", &s.wm_protocols},
      {"WM_DELETE_WINDOW", &s.wm_delete_window},
      {"_MOTIF_WM_HINTS", &s.motif_wm_hints},
      {"_NET_WM_NAME", &s.net_wm_name},
      {"UTF8_STRING", &s.utf8_string},
      {"_NET_WM_ICON", &s.net_wm_icon},
      {"_NET_WM_MOVERESIZE", &s.net_wm_moveresize},
      {"_NET_SUPPORTED", &s.net_supported},
      {"_NET_SUPPORTING_WM_CHECK", &s.net_supporting_wm_check},
      {"_NET_ACTIVE_WINDOW", &s.net_active_window},
      {"_NET_WM_PID", &s.net_wm_pid},
      {"_NET_WORKAREA", &s.net_workarea},
      {"_NET_CURRENT_DESKTOP", &s.net_current_desktop},
      {"_NET_WM_WINDOW_TYPE", &s.net_wm_window_type},
      {"_NET_WM_WINDOW_TYPE_NORMAL", &s.net_wm_window_type_normal},
      {"_NET_WM_WINDOW_TYPE_DIALOG", &s.net_wm_window_type_dialog},
  };
  constexpr int kCount = static_cast<int>(std::size(named));
  char* names[kCount];
  Atom atoms[kCount] = {};
  for (int i = 0; i < kCount; ++i)
    names[i] = const_cast<char*>(named[i].name);
  XInternAtoms(display, names, kCount, False, atoms);
  for (int i = 0; i < kCount; ++i)
    *named[i].atom = atoms[i];
  return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(state)));
}

X11Desktop::X11Desktop(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::string X11Desktop::Resources() const {
  const char* resources = XResourceManagerString(state_->display);
  return resources != nullptr ? resources : "";
}

X11Desktop::~X11Desktop() {
  State& s = *state_;
  while (!s.windows.empty())
    DestroyWindow(s.windows.begin()->first);
  for (::Cursor cursor : s.cursors) {
    if (cursor != 0)
      XFreeCursor(s.display, cursor);
  }
  if (s.own_colormap)
    XFreeColormap(s.display, s.colormap);
  XCloseDisplay(s.display);
  XSetErrorHandler(s.previous_handler);
}

int X11Desktop::fd() const {
  return ConnectionNumber(state_->display);
}

void X11Desktop::Flush() {
  XFlush(state_->display);
}

bool X11Desktop::HasQueuedInput() {
  return XEventsQueued(state_->display, QueuedAlready) > 0;
}

bool X11Desktop::ReadInput(std::deque<InputEvent>& out) {
  while (XPending(state_->display) > 0) {
    XEvent event;
    XNextEvent(state_->display, &event);
    if (state_->Translate(event, out))
      return true;
  }
  return false;
}

NativeWindow X11Desktop::CreateWindow(const std::string& title,
                                      gfx::Size size,
                                      NativeWindow owner) {
  State& s = *state_;
  size = {std::max(size.width, 1), std::max(size.height, 1)};
  if (s.early_window != 0 && owner == 0 && title == s.early_title &&
      size.width == s.early_size.width && size.height == s.early_size.height) {
    const ::Window early = s.early_window;
    s.early_window = 0;
    if (s.Find(early) != nullptr)
      return early;
  }
  XSetWindowAttributes attributes{};
  attributes.background_pixel = s.red.mask | s.green.mask | s.blue.mask;  // white
  attributes.border_pixel = 0;
  attributes.colormap = s.colormap;
  attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | EnterWindowMask | LeaveWindowMask |
                          StructureNotifyMask;
  const ::Window window =
      XCreateWindow(s.display, s.root, 0, 0, size.width, size.height, 0, s.depth, InputOutput,
                    s.visual, CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attributes);
  if (window == 0)
    return 0;
  State::Win& win = s.windows[window];
  win.size = size;
  win.gc = XCreateGC(s.display, window, 0, nullptr);

  XSetWMProtocols(s.display, window, &s.wm_delete_window, 1);
  // No title bar or frame: the window draws its own caption.
  const long motif[5] = {2 /* decorations field is set */, 0, 0 /* no decorations */, 0, 0};
  XChangeProperty(s.display, window, s.motif_wm_hints, s.motif_wm_hints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);
  s.SetSizeHints(window, size, nullptr);
  XWMHints* wm_hints = XAllocWMHints();
  if (wm_hints != nullptr) {
    wm_hints->flags = InputHint | StateHint;
    wm_hints->input = True;
    wm_hints->initial_state = NormalState;
    XSetWMHints(s.display, window, wm_hints);
    XFree(wm_hints);
  }
  char* program = program_invocation_short_name;
  XClassHint class_hint{program, program};
  XSetClassHint(s.display, window, &class_hint);
  const long pid = getpid();
  XChangeProperty(s.display, window, s.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) {
    XChangeProperty(s.display, window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(host),
                    static_cast<int>(std::strlen(host)));
  }
  const Atom type = owner != 0 ? s.net_wm_window_type_dialog : s.net_wm_window_type_normal;
  XChangeProperty(s.display, window, s.net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  if (owner != 0)
    XSetTransientForHint(s.display, window, owner);
  SetTitle(window, title);
  return window;
}

void X11Desktop::DestroyWindow(NativeWindow window) {
  State& s = *state_;
  State::Win* win = s.Find(window);
  if (win == nullptr)
    return;
  if (s.early_window == window)
    s.early_window = 0;
  s.FreeImage(win->image);
  XFreeGC(s.display, win->gc);
  XDestroyWindow(s.display, window);
  s.windows.erase(window);
  if (s.moving == window)
    s.moving = 0;
  if (s.press_window == window)
    s.press_window = 0;
  XFlush(s.display);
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

bool X11Desktop::BeginMove(NativeWindow window) {
  State& s = *state_;
  if (s.Find(window) == nullptr || s.press_window != window)
    return false;
  if (s.WmSupports(s.net_wm_moveresize)) {
    // The window manager moves the window from here; it needs the pointer ungrabbed.
    XUngrabPointer(s.display, CurrentTime);
    s.SendToRoot(window, s.net_wm_moveresize,
                 {s.press_root_x, s.press_root_y, 8 /* move */, Button1, 1 /* application */});
    XFlush(s.display);
    return true;
  }
  s.moving = window;
  s.move_root_x = s.press_root_x;
  s.move_root_y = s.press_root_y;
  s.move_origin = Position(window);
  return true;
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

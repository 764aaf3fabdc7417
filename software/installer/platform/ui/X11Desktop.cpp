#include "platform/ui/X11Desktop.h"

#include <X11/Xatom.h>
#include <X11/cursorfont.h>

#include <cstring>
#include <iterator>

#include "platform/sysinfo/DisplayConnection.h"
#include "platform/ui/StartupTrace.h"
#include "platform/ui/X11State.h"

namespace platform::ui {
namespace {

int RememberError(::Display*, XErrorEvent* event) {
  x11::g_last_error = event->error_code;
  return 0;
}

// Shared memory only reaches a server on this machine.
bool IsLocalConnection(const char* name) {
  return name != nullptr &&
         (name[0] == ':' || name[0] == '/' || std::strncmp(name, "unix:", 5) == 0);
}

}  // namespace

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
  s.red = x11::Channel(s.visual->red_mask);
  s.green = x11::Channel(s.visual->green_mask);
  s.blue = x11::Channel(s.visual->blue_mask);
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

X11Desktop::State::Win* X11Desktop::State::Find(::Window window) {
  auto it = windows.find(window);
  return it == windows.end() ? nullptr : &it->second;
}

}  // namespace platform::ui

#include "X11Driver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <thread>
#include <vector>

namespace x11_driver {
namespace {

::Display* D(void* p) {
  return static_cast<::Display*>(p);
}

std::string TitleOf(::Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Depth-first search for a mapped window with the title.
Window Find(::Display* d, Window w, std::string_view title, int depth) {
  XWindowAttributes attrs;
  if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable && TitleOf(d, w) == title)
    return w;
  if (depth > 3)
    return 0;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n))
    return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i)
    found = Find(d, children[i], title, depth + 1);
  if (children)
    XFree(children);
  return found;
}

int IgnoreErrors(::Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

std::unique_ptr<Driver> Driver::Open(const std::string& display) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr)
    return nullptr;
  int event, error, major, minor;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    return nullptr;
  }
  XSetErrorHandler(IgnoreErrors);  // windows may vanish between two calls
  return std::unique_ptr<Driver>(new Driver(d));
}

Driver::~Driver() {
  XCloseDisplay(D(display_));
}

unsigned long Driver::WaitForWindow(std::string_view title, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    Window w = Find(D(display_), DefaultRootWindow(D(display_)), title, 0);
    if (w)
      return w;
    if (std::chrono::steady_clock::now() >= until)
      return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Driver::IsMapped(unsigned long window) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(D(display_), window, &attrs) && attrs.map_state == IsViewable;
}

std::optional<platform::gfx::Rect> Driver::Geometry(unsigned long window) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(D(display_), window, &attrs))
    return std::nullopt;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(D(display_), window, DefaultRootWindow(D(display_)), 0, 0, &x, &y, &child);
  return platform::gfx::Rect{x, y, x + attrs.width, y + attrs.height};
}

bool Driver::MoveTo(unsigned long window, int x, int y) {
  auto g = Geometry(window);
  if (!g)
    return false;
  XTestFakeMotionEvent(D(display_), -1, g->left + x, g->top + y, CurrentTime);
  XSync(D(display_), False);
  return true;
}

bool Driver::Button(bool down) {
  XTestFakeButtonEvent(D(display_), 1, down ? True : False, CurrentTime);
  XSync(D(display_), False);
  return true;
}

bool Driver::Click(unsigned long window, int x, int y) {
  if (!MoveTo(window, x, y))
    return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Button(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return Button(false);
}

bool Driver::Key(std::string_view keysym) {
  KeySym sym = XStringToKeysym(std::string(keysym).c_str());
  if (sym == NoSymbol)
    return false;
  KeyCode code = XKeysymToKeycode(D(display_), sym);
  if (code == 0)
    return false;
  XTestFakeKeyEvent(D(display_), code, True, CurrentTime);
  XTestFakeKeyEvent(D(display_), code, False, CurrentTime);
  XSync(D(display_), False);
  return true;
}

std::string Driver::Title(unsigned long window) {
  return TitleOf(D(display_), window);
}

std::vector<unsigned long> Driver::Property32(unsigned long window, std::string_view name) {
  ::Display* d = D(display_);
  const Atom property = XInternAtom(d, std::string(name).c_str(), False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(d, window, property, 0, 1 << 20, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      auto* longs = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i)
        values.push_back(longs[i] & 0xFFFFFFFFul);
    }
    XFree(data);
  }
  return values;
}

bool Driver::RequestClose(unsigned long window) {
  ::Display* d = D(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
  XSync(d, False);
  return sent;
}

void Driver::SetResources(std::string_view resources) {
  ::Display* d = D(display_);
  XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()),
                  static_cast<int>(resources.size()));
  XSync(d, False);
}

std::optional<platform::gfx::Bitmap> Driver::Capture(unsigned long window) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(D(display_), window, &attrs) || attrs.width <= 0)
    return std::nullopt;
  XImage* image =
      XGetImage(D(display_), window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (image == nullptr)
    return std::nullopt;
  platform::gfx::Bitmap bitmap(attrs.width, attrs.height);
  for (int y = 0; y < attrs.height; ++y)
    for (int x = 0; x < attrs.width; ++x)
      bitmap.data()[y * attrs.width + x] = 0xFF000000u | (XGetPixel(image, x, y) & 0xFFFFFFu);
  XDestroyImage(image);
  return bitmap;
}

}  // namespace x11_driver

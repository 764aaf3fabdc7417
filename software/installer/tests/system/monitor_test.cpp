#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysinfo/Desktop.h"
#include "support/Xvfb.h"

// Last: Xlib's macros (None, Bool, Status) clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

using platform::sysinfo::Monitor;
using platform::sysinfo::PrimaryMonitorSize;
using platform::sysinfo::SelectDesktopMonitor;
using test_support::Xvfb;

// The desktop's monitor: the primary one, else the one at the desktop's origin, else the first.
TEST(DesktopMonitor, Selection) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    std::optional<int> expected_width;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"primary on the right", {{0, 0, 1920, 1080, false}, {1920, 0, 1280, 1024, true}}, 1280},
      {"no primary: the origin's", {{1920, 0, 1280, 1024, false}, {0, 0, 1920, 1080, false}}, 1920},
      {"origin inside a monitor to the upper left",
       {{0, 0, 800, 600, false}, {-100, -50, 1024, 768, false}},
       800},
      {"nothing at the origin: the first",
       {{10, 10, 640, 480, false}, {700, 0, 800, 600, false}},
       640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Monitor> chosen = SelectDesktopMonitor(c.monitors);
    ASSERT_EQ(chosen.has_value(), c.expected_width.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->width, *c.expected_width);
    }
  }
}

// An X error is recorded, not the end of the test program (whose Xvfb would outlive it).
int g_x_errors = 0;
int CountXError(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

// Defines (or redefines) a monitor on the X server as a desktop's display settings do.
void SetMonitor(Display* display,
                const char* name,
                int x,
                int y,
                int width,
                int height,
                bool primary,
                RROutput output) {
  const Atom atom = XInternAtom(display, name, False);
  const int errors_before = g_x_errors;
  XRRDeleteMonitor(display, DefaultRootWindow(display), atom);  // the server will not replace it
  XSync(display, False);
  g_x_errors = errors_before;  // deleting a monitor that is not there yet is no failure
  XRRMonitorInfo* monitor = XRRAllocateMonitor(display, output != 0 ? 1 : 0);
  monitor->name = atom;
  monitor->x = x;
  monitor->y = y;
  monitor->width = width;
  monitor->height = height;
  monitor->mwidth = width / 4;
  monitor->mheight = height / 4;
  monitor->primary = primary;
  if (output != 0)
    monitor->outputs[0] = output;
  XRRSetMonitor(display, DefaultRootWindow(display), monitor);
  XFree(monitor);
  XSync(display, False);
}

// Two monitors side by side on one X screen of 2560 x 1024: the size is that of the monitor
// holding the desktop (the origin's, then the primary one once it is marked), never the whole
// screen's.
TEST(DesktopMonitor, TwoMonitorsOnXvfb) {
  if (!std::filesystem::exists("/usr/bin/Xvfb"))
    GTEST_SKIP() << "no Xvfb";
  Xvfb server("2560x1024x24");
  ASSERT_FALSE(server.display().empty());
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  XSetErrorHandler(&CountXError);
  int count = 0;
  XRRMonitorInfo* listed = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  ASSERT_EQ(count, 1);
  const RROutput output = listed[0].noutput > 0 ? listed[0].outputs[0] : 0;
  XRRFreeMonitors(listed);
  // The left monitor takes the server's one output over; the right one is a second area.
  SetMonitor(display, "LEFT", 0, 0, 1280, 1024, false, output);
  SetMonitor(display, "RIGHT", 1280, 0, 1024, 768, false, 0);

  const char* saved = std::getenv("DISPLAY");
  const std::string saved_display = saved != nullptr ? saved : "";
  setenv("DISPLAY", server.display().c_str(), 1);
  const platform::sysinfo::Size origin = PrimaryMonitorSize();
  SetMonitor(display, "RIGHT", 1280, 0, 1024, 768, true, 0);
  const platform::sysinfo::Size primary = PrimaryMonitorSize();
  XCloseDisplay(display);
  XSetErrorHandler(nullptr);
  if (saved != nullptr) {
    setenv("DISPLAY", saved_display.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }

  EXPECT_EQ(g_x_errors, 0);
  EXPECT_EQ(origin.width, 1280);
  EXPECT_EQ(origin.height, 1024);
  EXPECT_EQ(primary.width, 1024);
  EXPECT_EQ(primary.height, 768);
}

}  // namespace

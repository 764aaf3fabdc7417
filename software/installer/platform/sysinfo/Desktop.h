#pragma once

#include <optional>
#include <string>
#include <vector>

// Facts of the desktop session that need a library to read.
namespace platform::sysinfo {

struct Size {
  int width = 0;
  int height = 0;
};

// The X server's logical DPI (the Xft.dpi resource); nullopt without an X display or resource.
// Reads the resources handed to NoteDisplayResources, or else opens the display for them.
std::optional<double> XftDpi();

// Hands XftDpi the resources (the RESOURCE_MANAGER text, empty when none) that a connection of
// this process to the display named by DISPLAY read when it opened, so that XftDpi need not open
// one of its own. Thread-safe.
void NoteDisplayResources(std::string resources);

// The Xft.dpi value in `resources` ("name:\tvalue" lines); nullopt without a valid one.
std::optional<double> XftDpiIn(const char* resources);

// One monitor as the X server's RandR extension lists it, in screen coordinates.
struct Monitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

// The monitor that holds the desktop: the one marked primary, else the one holding the
// desktop's origin (0, 0), else the first listed; nullopt for an empty list.
std::optional<Monitor> SelectDesktopMonitor(const std::vector<Monitor>& monitors);

// Size of the monitor that holds the desktop (SelectDesktopMonitor over the active RandR
// monitors). The X screen's size where the server offers no monitor list (RandR before 1.5,
// or libXrandr.so.2 missing: it is loaded at run time, never linked); 0, 0 without a display.
Size PrimaryMonitorSize();

}  // namespace platform::sysinfo

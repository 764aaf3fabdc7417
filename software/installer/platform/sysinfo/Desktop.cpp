#include "platform/sysinfo/Desktop.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/libs/LateLibrary.h"
#include "platform/sysinfo/DisplayConnection.h"

namespace platform::sysinfo {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

std::mutex g_resources_mutex;
std::optional<std::string> g_resources;  // see NoteDisplayResources

// The display named by DISPLAY; null without one, or when it does not answer in time.
std::unique_ptr<Display, DisplayCloser> OpenSessionDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0')
    return nullptr;
  return std::unique_ptr<Display, DisplayCloser>(OpenDisplay(name));
}

// The few RandR calls we make, from libXrandr.so.2 loaded at run time: the shipped file needs
// no library beyond the desktop's base set, and a desktop without it still gets a size.
struct RandrCalls {
  decltype(&XRRQueryExtension) query_extension = nullptr;
  decltype(&XRRQueryVersion) query_version = nullptr;
  decltype(&XRRGetMonitors) get_monitors = nullptr;
  decltype(&XRRFreeMonitors) free_monitors = nullptr;
};

const RandrCalls* LoadRandr() {
  static const std::optional<RandrCalls> calls = []() -> std::optional<RandrCalls> {
    RandrCalls loaded;
    const libs::LateFunction functions[] = {libs::Late("XRRQueryExtension", loaded.query_extension),
                                            libs::Late("XRRQueryVersion", loaded.query_version),
                                            libs::Late("XRRGetMonitors", loaded.get_monitors),
                                            libs::Late("XRRFreeMonitors", loaded.free_monitors)};
    const char* const soname = "libXrandr.so.2";
    std::string error;
    if (libs::LoadLate(std::span(&soname, 1), functions, error) == nullptr)
      return std::nullopt;
    return loaded;
  }();
  return calls ? &*calls : nullptr;
}

// The active monitors; empty when the server cannot list them (RandR before 1.5, whose
// monitor request it would answer with an error that ends the process).
std::vector<Monitor> ActiveMonitors(Display* display) {
  const RandrCalls* randr = LoadRandr();
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (randr == nullptr || !randr->query_extension(display, &event_base, &error_base) ||
      !randr->query_version(display, &major, &minor) || major < 1 || (major == 1 && minor < 5))
    return {};
  int count = 0;
  XRRMonitorInfo* listed = randr->get_monitors(display, DefaultRootWindow(display), True, &count);
  std::vector<Monitor> monitors;
  for (int i = 0; listed != nullptr && i < count; ++i) {
    monitors.push_back(
        {listed[i].x, listed[i].y, listed[i].width, listed[i].height, listed[i].primary != 0});
  }
  if (listed != nullptr)
    randr->free_monitors(listed);
  return monitors;
}

}  // namespace

std::optional<Monitor> SelectDesktopMonitor(const std::vector<Monitor>& monitors) {
  if (monitors.empty())
    return std::nullopt;
  for (const Monitor& monitor : monitors)
    if (monitor.primary)
      return monitor;
  for (const Monitor& monitor : monitors) {
    if (monitor.x <= 0 && monitor.y <= 0 && monitor.x + monitor.width > 0 &&
        monitor.y + monitor.height > 0)
      return monitor;
  }
  return monitors.front();
}

std::optional<double> XftDpi() {
  {
    std::lock_guard lock(g_resources_mutex);
    if (g_resources)
      return XftDpiIn(g_resources->c_str());
  }
  auto display = OpenSessionDisplay();
  if (!display)
    return std::nullopt;
  return XftDpiIn(XResourceManagerString(display.get()));
}

void NoteDisplayResources(std::string resources) {
  std::lock_guard lock(g_resources_mutex);
  g_resources = std::move(resources);
}

std::optional<double> XftDpiIn(const char* resources) {
  if (resources == nullptr)
    return std::nullopt;
  // Lines of "name:\tvalue"; the one we want is "Xft.dpi".
  for (const char* line = resources; line != nullptr && *line != '\0';) {
    if (std::strncmp(line, "Xft.dpi:", 8) == 0) {
      char* end = nullptr;
      const double dpi = std::strtod(line + 8, &end);
      if (end != line + 8 && dpi > 0)
        return dpi;
      return std::nullopt;
    }
    line = std::strchr(line, '\n');
    if (line != nullptr)
      ++line;
  }
  return std::nullopt;
}

Size PrimaryMonitorSize() {
  auto display = OpenSessionDisplay();
  if (!display)
    return {};
  if (const std::optional<Monitor> monitor = SelectDesktopMonitor(ActiveMonitors(display.get())))
    return {monitor->width, monitor->height};
  const int screen = DefaultScreen(display.get());
  return {DisplayWidth(display.get(), screen), DisplayHeight(display.get(), screen)};
}

}  // namespace platform::sysinfo

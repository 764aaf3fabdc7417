#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Geometry.h"

// Real input on a real X display (the XTest extension), for end-to-end tests and demos.
namespace x11_driver {

class Driver {
 public:
  // Connects to `display` (":99"); null when it cannot or XTest is missing.
  static std::unique_ptr<Driver> Open(const std::string& display);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Waits until a mapped window titled `title` exists (checked every 20 ms); 0 on time-out.
  unsigned long WaitForWindow(std::string_view title, std::chrono::milliseconds timeout);
  // Whether `window` still exists and is mapped.
  bool IsMapped(unsigned long window);
  // The window's rectangle on the screen.
  std::optional<platform::gfx::Rect> Geometry(unsigned long window);

  // Moves the pointer to (x, y) of `window` and presses and releases the left button.
  bool Click(unsigned long window, int x, int y);
  bool MoveTo(unsigned long window, int x, int y);
  bool Button(bool down);
  // Presses and releases a key by its X keysym name ("Return", "Escape", "Next").
  bool Key(std::string_view keysym);

  // The window's title (_NET_WM_NAME, else WM_NAME).
  std::string Title(unsigned long window);
  // The values of a format-32 property (an atom list, cardinals); empty when it is unset.
  std::vector<unsigned long> Property32(unsigned long window, std::string_view name);
  // Asks the window to close as a window manager's close command does (WM_DELETE_WINDOW).
  bool RequestClose(unsigned long window);

  // Replaces the server's resources (RESOURCE_MANAGER, as `xrdb -nocpp` sets them) with
  // `resources` ("Xft.dpi:\t144\n"); they hold while this connection is open.
  void SetResources(std::string_view resources);

  // The window's pixels as they are on the screen now.
  std::optional<platform::gfx::Bitmap> Capture(unsigned long window);

 private:
  explicit Driver(void* display) : display_(display) {}
  void* display_;
};

}  // namespace x11_driver

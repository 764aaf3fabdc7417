#include "platform/ui/Desktop.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sysinfo/Desktop.h"
#include "platform/ui/HeadlessDesktop.h"
#include "platform/ui/X11Desktop.h"

namespace platform::ui {

namespace {

std::unique_ptr<Desktop>& EarlyDesktop() {
  static std::unique_ptr<Desktop> desktop;
  return desktop;
}

// Why OpenEarly could not open the display: Open reports it without trying again (a display
// that does not answer would cost its time-out twice).
std::string& EarlyFailure() {
  static std::string failure;
  return failure;
}

std::unique_ptr<Desktop> OpenNew() {
  const char* display = std::getenv("DISPLAY");
  const char* choice = std::getenv("ZELVON_UI");
  if (display == nullptr || *display == '\0' ||
      (choice != nullptr && std::string_view(choice) == "headless")) {
    return std::make_unique<HeadlessDesktop>();
  }
  std::unique_ptr<X11Desktop> desktop = X11Desktop::Open(display);
  if (desktop == nullptr)
    throw std::runtime_error(std::string("cannot open the X display ") + display);
  // The desktop's DPI comes from these resources; reading them here saves a second connection.
  sysinfo::NoteDisplayResources(desktop->Resources());
  return desktop;
}

}  // namespace

std::unique_ptr<Desktop> Desktop::Open() {
  if (std::unique_ptr<Desktop>& early = EarlyDesktop(); early != nullptr)
    return std::move(early);
  if (std::string& failure = EarlyFailure(); !failure.empty())
    throw std::runtime_error(std::exchange(failure, std::string()));
  return OpenNew();
}

Desktop* Desktop::OpenEarly() {
  std::unique_ptr<Desktop>& early = EarlyDesktop();
  if (early == nullptr && EarlyFailure().empty()) {
    try {
      early = OpenNew();
    } catch (const std::exception& error) {
      EarlyFailure() = error.what();  // the loop's own Open reports it
    }
  }
  return early.get();
}

}  // namespace platform::ui

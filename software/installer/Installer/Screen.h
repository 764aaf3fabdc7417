#pragma once

#include "platform/ui/Window.h"

// One page of the main dialog. A screen is not a window: it creates its widgets as children of
// the dialog, keeps them and destroys them (in the reverse order of creation) when it is
// destroyed. The dialog owns the current screen and replaces it; screens are created and
// destroyed on the UI thread only.
class Screen {
 public:
  explicit Screen(platform::ui::Window* host) : host_(host) {}
  virtual ~Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  platform::ui::Window* host() const { return host_; }

 private:
  platform::ui::Window* host_;
};

// Control ids shared by the screens, the dialog and the state handlers.
namespace control_ids {
inline constexpr int kStatic = 1000;
inline constexpr int kCancel = 1001;
inline constexpr int kInstall = 1002;
inline constexpr int kLicenceLink = 1003;
inline constexpr int kBack = 1004;
inline constexpr int kLicenceInstall = 1005;
inline constexpr int kStatusLine = 1008;
}  // namespace control_ids

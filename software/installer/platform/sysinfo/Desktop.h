#pragma once

#include <optional>
#include <string>

// Facts of the desktop session and the locale that need a library to read.
namespace platform::sysinfo {

struct Size {
  int width = 0;
  int height = 0;
};

// The X server's logical DPI (the Xft.dpi resource); nullopt without an X display or resource.
std::optional<double> XftDpi();

// Size of the X screen that holds the desktop; 0, 0 without a display.
Size PrimaryMonitorSize();

// English display name of a BCP 47 locale name ("cs-CZ" -> "Czech (Czechia)"); empty when
// the name is empty or unknown.
std::string LocaleEnglishDisplayName(const std::string& bcp47);

}  // namespace platform::sysinfo

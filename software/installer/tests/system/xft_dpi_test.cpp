#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/sysinfo/Desktop.h"

namespace {

using platform::sysinfo::XftDpiIn;

// The DPI is the Xft.dpi line of the server's resources; any other line, a missing or bad value
// gives none.
TEST(XftDpi, ReadFromTheResourceText) {
  struct Case {
    const char* resources;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"Xft.dpi:\t120\n", 120},
      {"Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t144.5\nXft.hinting:\t1\n", 144.5},
      {"Xft.dpi:\t96", 96},
      {"Xcursor.size:\t24\n", std::nullopt},
      {"Xft.dpi:\tlarge\n", std::nullopt},
      {"Xft.dpi:\t0\n", std::nullopt},
      {"Xft.dpi:\t-96\n", std::nullopt},
      {"MyXft.dpi:\t120\n", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resources != nullptr ? c.resources : "(null)");
    EXPECT_EQ(XftDpiIn(c.resources), c.expected);
  }
}

// Resources handed over by the UI's own connection answer without a display of XftDpi's own.
TEST(XftDpi, UsesTheResourcesOfTheUiConnection) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  platform::sysinfo::NoteDisplayResources("Xft.antialias:\t1\nXft.dpi:\t168\n");
  const std::optional<double> dpi = platform::sysinfo::XftDpi();
  if (display != nullptr)
    setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(dpi, 168);
}

}  // namespace

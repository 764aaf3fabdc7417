#include "platform/sysinfo/Desktop.h"

#include <X11/Xlib.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::sysinfo {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

std::unique_ptr<Display, DisplayCloser> OpenDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  return std::unique_ptr<Display, DisplayCloser>(XOpenDisplay(name));
}

}  // namespace

std::optional<double> XftDpi() {
  auto display = OpenDisplay();
  if (!display) return std::nullopt;
  const char* resources = XResourceManagerString(display.get());
  if (resources == nullptr) return std::nullopt;
  // Lines of "name:\tvalue"; the one we want is "Xft.dpi".
  for (const char* line = resources; line != nullptr && *line != '\0';) {
    if (std::strncmp(line, "Xft.dpi:", 8) == 0) {
      char* end = nullptr;
      const double dpi = std::strtod(line + 8, &end);
      if (end != line + 8 && dpi > 0) return dpi;
      return std::nullopt;
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return std::nullopt;
}

Size PrimaryMonitorSize() {
  auto display = OpenDisplay();
  if (!display) return {};
  const int screen = DefaultScreen(display.get());
  return {DisplayWidth(display.get(), screen), DisplayHeight(display.get(), screen)};
}

std::string LocaleEnglishDisplayName(const std::string& bcp47) {
  if (bcp47.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(bcp47, status);
  if (U_FAILURE(status) || locale.isBogus()) return {};
  icu::UnicodeString name;
  locale.getDisplayName(icu::Locale::getEnglish(), name);
  std::string result;
  name.toUTF8String(result);
  return result;
}

}  // namespace platform::sysinfo

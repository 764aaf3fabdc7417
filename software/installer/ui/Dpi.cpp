#include "ui/Dpi.h"

#include <atomic>
#include <cmath>
#include <cstdint>

#include "system/SystemInfo.h"

namespace ui {
namespace {
std::atomic<int> g_forced_dpi{0};
}  // namespace

int UiDpi() {
  const int forced = g_forced_dpi;
  if (forced > 0)
    return forced;
  static const int dpi = static_cast<int>(std::lround(GetDpiScale() * 96.0f));
  return dpi;
}

float UiScale() {
  return static_cast<float>(UiDpi() / 96.0);
}

int MulDiv(int value, int numerator, int denominator) {
  if (denominator == 0)
    return -1;
  const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
  const std::int64_t half = std::abs(static_cast<std::int64_t>(denominator)) / 2;
  const bool negative = (product < 0) != (denominator < 0);
  const std::int64_t magnitude =
      (std::abs(product) + half) / std::abs(static_cast<std::int64_t>(denominator));
  return static_cast<int>(negative ? -magnitude : magnitude);
}

platform::gfx::Rect ScaleRect(platform::gfx::Rect design) {
  const int dpi = UiDpi();
  return {MulDiv(design.left, dpi, 96), MulDiv(design.top, dpi, 96), MulDiv(design.right, dpi, 96),
          MulDiv(design.bottom, dpi, 96)};
}

void SetDpiForTesting(int dpi) {
  g_forced_dpi = dpi > 0 ? dpi : 0;
}

}  // namespace ui

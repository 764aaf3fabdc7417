#pragma once

#include <cstdint>

#include "platform/gfx/Canvas.h"

namespace ui {

// Text look of the text widgets: size in design pixels, font style bits (0 regular, 1 bold,
// 4 underline) and ARGB colour.
struct TextStyle {
  int size = 12;
  int style = 0;
  std::uint32_t colour = 0xFF000000;
};

// The brand palette (ARGB).
namespace colours {
inline constexpr std::uint32_t kPrimary = 0xFFCC0000;  // primary face, progress fill
inline constexpr std::uint32_t kPrimaryHover = 0xFFAA0000;
inline constexpr std::uint32_t kSecondary = 0xFFE5E5E5;
inline constexpr std::uint32_t kSecondaryHover = 0xFFCCCCCC;
inline constexpr std::uint32_t kWhite = 0xFFFFFFFF;
inline constexpr std::uint32_t kBlack = 0xFF000000;
inline constexpr std::uint32_t kMutedText = 0xFF404040;  // consent line, links
inline constexpr std::uint32_t kMessageText = 0xFF323232;
inline constexpr std::uint32_t kProgressTrack = 0xFFE8E8E8;
inline constexpr std::uint32_t kMessageBoxFrame = 0xFFDEDEDE;  // RGB(222, 222, 222)
}  // namespace colours

// "Arial" at `design_size` x UiScale() device pixels (kept fractional) in `style`.
platform::gfx::Font UiFont(float design_size, int style = 0);

// The font resources ("OTF" 136 regular, 137 bold).
inline constexpr int kFontRegular = 136;
inline constexpr int kFontBold = 137;

// Makes every "Arial" text of the process use the faces the installer carries, so that texts
// measure and wrap the same on every desktop. Call it at start-up before the first text is laid
// out; later calls do nothing. False when the faces are missing or could not be added (text
// then uses the desktop's faces).
[[nodiscard]] bool UseInstallerFonts();

// Converts a design position and size to a design rectangle.
inline platform::gfx::Rect DesignRect(int x, int y, int width, int height) {
  return {x, y, x + width, y + height};
}

}  // namespace ui

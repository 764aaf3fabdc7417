#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Geometry.h"

// The first screen before the program can draw it. The executable carries a picture of the
// dialog's first screen at 96 DPI, drawn at build time by this same code (tools/first-frame), as
// 32-bit width and height followed by the premultiplied ARGB pixels. Shown at once, it puts the
// first screen up while the desktop's libraries load; the dialog then takes the window over and
// draws the same screen itself.

// The dialog's background and first screen as the dialog draws them at the current DPI, on a
// window of its own (no downloads start). UI thread of a live loop.
platform::gfx::Bitmap RenderFirstScreen();

struct FirstScreenPicture {
  platform::gfx::Size size;
  std::span<const std::uint32_t> pixels;  // row by row
};

// The picture in `bytes` (the carried form), as a view of them; nullopt when they are not of
// that form or the pixels are not 4-byte aligned.
std::optional<FirstScreenPicture> ReadFirstScreen(std::span<const unsigned char> bytes);

// Shows the carried picture on the desktop the loop will use (Desktop::ShowEarly) and returns
// true; false, with nothing shown, when the executable carries none, the UI is headless or the
// screen's DPI is not 96 (the dialog would be of another size). UI thread, before the loop.
bool ShowFirstScreenEarly();

#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform::gfx {

// The bytes of one TrueType or OpenType font file that travels inside the program.
using FontFile = std::span<const std::uint8_t>;

// Adds `faces` (say the regular and bold face of one family) to the font set that every text of
// this process is measured and drawn with, and makes an upright `family` ("Arial") resolve to
// them ahead of any installed face of that name and of its aliases, whatever the desktop's fonts
// and fontconfig rules are. Slanted `family` text prefers the installed italic of the faces'
// own family and otherwise falls back to them. The system's faces stay available for every
// other family.
//
// The bytes are copied into sealed memory files of this process (nothing is written to a file
// system) that stay open for the life of the process. Runs once per process and is
// thread-safe: later calls do nothing and return the first call's result. Call it before the
// first text is laid out on any thread: pango keeps the faces it has already looked at. False,
// with a line on standard error, when the faces could not all be added; text then keeps the
// system's faces.
[[nodiscard]] bool UseEmbeddedFonts(std::string_view family, std::span<const FontFile> faces);

}  // namespace platform::gfx

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Geometry.h"

// The first screen before the program can draw it. The executable carries pictures of the
// dialog's first screen at 96, 120, 144 and 192 DPI, drawn at build time by this same code
// (first-frame/main.cpp). Shown at once, the one of the screen's DPI puts the first screen up while
// the desktop's libraries load; the dialog then takes the window over and draws the same screen
// itself. Another DPI gets no picture (the dialog's own first frame comes as it would).
//
// The carried form, in native 32-bit words: the magic kFirstScreenMagic (two words), the number
// of pictures, then for each its DPI, width, height, the byte offset of its pixels from the start
// and their length in words; the pixels follow, run-length coded over the picture row by row: a
// word n below 2^31 is followed by n pixels as they are, a word 2^31 + n by one pixel that
// repeats n times (n >= 1). The pictures are flat colours, so most of a picture is a few long
// runs, and decoding is little more than filling memory.

// The DPIs the executable carries a picture for: the dialog's sizes at 100, 125, 150 and 200 %.
inline constexpr int kFirstScreenDpis[] = {96, 120, 144, 192};
inline constexpr unsigned char kFirstScreenMagic[8] = {'Z', 'l', 'v', 'n', 'F', 'S', 'c', '2'};

// The dialog's background and first screen as the dialog draws them at the current DPI, on a
// window of its own (no downloads start). UI thread of a live loop.
platform::gfx::Bitmap RenderFirstScreen();

// `pictures` (one per DPI, each with the DPI it was drawn at) in the carried form.
std::vector<unsigned char> EncodeFirstScreens(
    std::span<const std::pair<int, const platform::gfx::Bitmap*>> pictures);

// Gives back the memory of a picture's pixels (mapped for them alone, `bytes` long).
struct FirstScreenMemory {
  std::size_t bytes = 0;
  void operator()(std::uint32_t* pixels) const;
};

struct FirstScreenPicture {
  platform::gfx::Size size;
  std::unique_ptr<std::uint32_t[], FirstScreenMemory> pixels;  // width * height, row by row

  std::span<const std::uint32_t> view() const {
    return {pixels.get(), static_cast<std::size_t>(size.width) * size.height};
  }
};

// The picture for `dpi` in `carried` (the carried form), decoded; nullopt when there is none for
// that DPI or the bytes are not of that form (a size out of bounds, a length or run that
// overruns its picture or the bytes, pixels left undecoded or over).
std::optional<FirstScreenPicture> ReadFirstScreen(std::span<const unsigned char> carried, int dpi);

// Shows the carried picture of the screen's DPI on the desktop the loop will use
// (Desktop::ShowEarly) and returns true; false, with nothing shown, when the executable carries
// none for that DPI, the UI is headless or the picture is not of the dialog's size. The picture
// stays in memory for the rest of the process (the window shows it until the dialog draws).
// Once, on the UI thread, before the loop.
bool ShowFirstScreenEarly();

// screen-compare: checks screenshots for scripts/portability.
//   pixel FILE X Y AARRGGBB      exit 0 when the pixel at (X, Y) has that colour
//   diff EXPECTED ACTUAL OUT     prints the figures, writes the difference picture to OUT and
//                                exits 0 when both show the same screen
// Exit 2 when a file cannot be read or the arguments are wrong.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tools/screen-compare/ScreenCompare.h"

namespace {

std::optional<platform::gfx::Bitmap> ReadPng(const char* file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  auto bitmap = platform::gfx::DecodePng(bytes);
  if (!bitmap)
    std::fprintf(stderr, "screen-compare: cannot read %s\n", file);
  return bitmap;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "pixel" && argc == 6) {
    const auto bitmap = ReadPng(argv[2]);
    if (!bitmap)
      return 2;
    const auto want = static_cast<platform::gfx::Color>(std::strtoul(argv[5], nullptr, 16));
    return bitmap->Pixel(std::atoi(argv[3]), std::atoi(argv[4])) == want ? 0 : 1;
  }
  if (command == "diff" && argc == 5) {
    const auto expected = ReadPng(argv[2]);
    const auto actual = ReadPng(argv[3]);
    if (!expected || !actual)
      return 2;
    platform::gfx::Bitmap picture;
    const screen_compare::Verdict verdict = screen_compare::Compare(*expected, *actual, &picture);
    std::printf("%s\n", verdict.summary.c_str());
    if (!picture.empty() && picture.WritePng(argv[4])) {
      std::fprintf(stderr, "screen-compare: cannot write %s\n", argv[4]);
      return 2;
    }
    return verdict.same ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: screen-compare pixel FILE X Y AARRGGBB | diff EXPECTED ACTUAL OUT\n");
  return 2;
}

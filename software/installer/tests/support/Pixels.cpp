#include "support/Pixels.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/screen-compare/ScreenCompare.h"

namespace test_support {

std::optional<platform::gfx::Bitmap> LoadPng(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  return platform::gfx::DecodePng(bytes);
}

long DifferingPixels(const platform::gfx::Bitmap& expected, const platform::gfx::Bitmap& actual) {
  return screen_compare::Compare(expected, actual, nullptr).differing;
}

}  // namespace test_support

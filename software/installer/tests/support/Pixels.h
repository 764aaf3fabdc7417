#pragma once

#include <filesystem>
#include <optional>

#include "platform/gfx/Bitmap.h"

namespace test_support {

// The picture in the PNG file `path`; nullopt when it cannot be read or decoded.
std::optional<platform::gfx::Bitmap> LoadPng(const std::filesystem::path& path);

// How many pixels of two pictures of the same size differ in any channel (screen-compare's
// count, without its allowance for anti-aliasing): 0 when they are pixel for pixel the same.
long DifferingPixels(const platform::gfx::Bitmap& expected, const platform::gfx::Bitmap& actual);

}  // namespace test_support

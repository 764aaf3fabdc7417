#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/gfx/Bitmap.h"

// The installer's SVG pictures (resources of type "SVG", ids 130-135) and their rendering.
namespace ui {

// Resource ids of the pictures.
inline constexpr int kIllustrationFirstScreen = 130;
inline constexpr int kIllustrationLicenceScreen = 131;
inline constexpr int kCarouselFirst = 132;  // 132, 133, 134
inline constexpr int kLogo = 135;

// The UTF-8 bytes of SVG resource `id`; empty when there is none.
std::span<const std::uint8_t> FindPicture(int id);

// Replaces where FindPicture looks (null restores the embedded resources). Tests only.
using PictureSource = std::function<std::span<const std::uint8_t>(int id)>;
void SetPictureSourceForTesting(PictureSource source);

// Renders `document` stretched to `width` x `height` device pixels over opaque white;
// nullopt when the document does not parse.
std::optional<platform::gfx::Bitmap> RenderPicture(std::span<const std::uint8_t> document,
                                                   int width,
                                                   int height);

// The application icon (resource "ICON" 128, a PNG) at `size` x `size` pixels; nullopt when
// the executable carries no icon.
std::optional<platform::gfx::Bitmap> LoadAppIcon(int size = 128);

}  // namespace ui

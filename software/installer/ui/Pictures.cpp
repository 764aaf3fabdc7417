#include "ui/Pictures.h"

#include <mutex>

#include "resources/Resources.h"

namespace ui {
namespace {

std::mutex g_source_mutex;
PictureSource g_source;

}  // namespace

std::span<const std::uint8_t> FindPicture(int id) {
  {
    std::lock_guard lock(g_source_mutex);
    if (g_source)
      return g_source(id);
  }
  return resources::Find("SVG", id);
}

void SetPictureSourceForTesting(PictureSource source) {
  std::lock_guard lock(g_source_mutex);
  g_source = std::move(source);
}

std::optional<platform::gfx::Bitmap> RenderPicture(std::span<const std::uint8_t> document,
                                                   int width,
                                                   int height) {
  return platform::gfx::RenderSvg(document, width, height, 0xFFFFFFFF);
}

std::optional<platform::gfx::Bitmap> LoadAppIcon(int size) {
  auto icon = platform::gfx::DecodePng(resources::Find("ICON", 128));
  if (!icon || size <= 0)
    return std::nullopt;
  if (icon->width() == size && icon->height() == size)
    return icon;
  return platform::gfx::ScaleBitmap(*icon, size, size);
}

}  // namespace ui

#include "Installer/FirstScreen.h"

#include <cstdint>
#include <cstring>

#include "Installer/InitialScreen.h"
#include "Installer/InstallerDlg.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/TopLevelWindow.h"
#include "ui/Dpi.h"

// Defined by the executable's first_frame.S; absent (null) elsewhere.
extern "C" {
extern const unsigned char zelvon_first_frame[] __attribute__((weak));
extern const unsigned char zelvon_first_frame_end[] __attribute__((weak));
}

namespace {

constexpr int kPictureDpi = 96;

class FirstScreenHost : public platform::ui::TopLevelWindow {
 public:
  FirstScreenHost() : TopLevelWindow(CInstallerDlg::kTitle, CInstallerDlg::WindowSize()) {}
  void OnPaint(platform::gfx::Canvas& canvas) override {
    CInstallerDlg::PaintBackground(canvas, {rect().Width(), rect().Height()});
  }
};

std::uint32_t ReadU32(const unsigned char* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

platform::gfx::Bitmap RenderFirstScreen() {
  FirstScreenHost host;
  InitialScreen screen(&host);
  return host.Render();
}

std::optional<FirstScreenPicture> ReadFirstScreen(std::span<const unsigned char> bytes) {
  if (bytes.size() < 8)
    return std::nullopt;
  const std::uint32_t width = ReadU32(bytes.data());
  const std::uint32_t height = ReadU32(bytes.data() + 4);
  const unsigned char* pixels = bytes.data() + 8;
  if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
      bytes.size() != 8 + std::size_t{4} * width * height ||
      reinterpret_cast<std::uintptr_t>(pixels) % alignof(std::uint32_t) != 0) {
    return std::nullopt;
  }
  return FirstScreenPicture{
      {static_cast<int>(width), static_cast<int>(height)},
      {reinterpret_cast<const std::uint32_t*>(pixels), std::size_t{width} * height}};
}

bool ShowFirstScreenEarly() {
  if (zelvon_first_frame == nullptr || zelvon_first_frame_end == nullptr)
    return false;
  platform::ui::Desktop* desktop = platform::ui::Desktop::OpenEarly();
  if (desktop == nullptr || desktop->headless() || ui::UiDpi() != kPictureDpi)
    return false;
  const auto picture = ReadFirstScreen(
      {zelvon_first_frame, static_cast<std::size_t>(zelvon_first_frame_end - zelvon_first_frame)});
  const platform::gfx::Size size = CInstallerDlg::WindowSize();
  if (!picture || picture->size.width != size.width || picture->size.height != size.height)
    return false;
  return desktop->ShowEarly(CInstallerDlg::kTitle, picture->size, picture->pixels);
}

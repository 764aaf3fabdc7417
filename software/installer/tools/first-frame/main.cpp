// Draws the dialog's first screen at 96 DPI with the installer's own faces, headless, and writes
// it in the form the installer carries (Installer/FirstScreen.h):  first-frame OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "Installer/FirstScreen.h"
#include "platform/ui/Loop.h"
#include "ui/Dpi.h"
#include "ui/Style.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: first-frame OUTPUT\n");
    return 2;
  }
  try {
    setenv("ZELVON_UI", "headless", 1);
    if (!ui::UseInstallerFonts()) {
      std::fprintf(stderr, "first-frame: the installer's faces could not be added\n");
      return 1;
    }
    platform::ui::Loop loop;
    ui::SetDpiForTesting(96);
    const platform::gfx::Bitmap picture = RenderFirstScreen();
    const std::string output = argv[1];
    const std::string partial = output + ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      const std::uint32_t size[2] = {static_cast<std::uint32_t>(picture.width()),
                                     static_cast<std::uint32_t>(picture.height())};
      out.write(reinterpret_cast<const char*>(size), sizeof size);
      out.write(reinterpret_cast<const char*>(picture.data()),
                static_cast<std::streamsize>(picture.stride()) * picture.height());
      if (!out.flush()) {
        std::fprintf(stderr, "first-frame: cannot write %s\n", partial.c_str());
        return 1;
      }
    }
    if (std::rename(partial.c_str(), output.c_str()) != 0) {
      std::perror("first-frame: rename");
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "first-frame: %s\n", error.what());
    return 1;
  }
  return 0;
}

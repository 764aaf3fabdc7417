// Draws the dialog's first screen at each DPI the installer carries a picture for, with the
// installer's own faces, headless, and writes them in the form the installer carries
// (Installer/FirstScreen.h):  first-frame OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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
    std::vector<platform::gfx::Bitmap> pictures;
    for (const int dpi : kFirstScreenDpis) {
      ui::SetDpiForTesting(dpi);
      pictures.push_back(RenderFirstScreen());
    }
    std::vector<std::pair<int, const platform::gfx::Bitmap*>> drawn;
    for (std::size_t i = 0; i < pictures.size(); ++i)
      drawn.emplace_back(kFirstScreenDpis[i], &pictures[i]);
    const std::vector<unsigned char> carried = EncodeFirstScreens(drawn);
    const std::string output = argv[1];
    const std::string partial = output + ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(carried.data()),
                static_cast<std::streamsize>(carried.size()));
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

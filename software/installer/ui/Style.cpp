#include "ui/Style.h"

#include <array>
#include <cstdio>

#include "platform/gfx/Fonts.h"
#include "resources/Resources.h"
#include "ui/Dpi.h"

namespace ui {

platform::gfx::Font UiFont(float design_size, int style) {
  return {"Arial", design_size * UiScale(), style};
}

bool UseInstallerFonts() {
  const std::array<platform::gfx::FontFile, 2> faces = {resources::Find("OTF", kFontRegular),
                                                        resources::Find("OTF", kFontBold)};
  for (const platform::gfx::FontFile& face : faces) {
    if (face.empty()) {
      std::fprintf(stderr, "fonts: the installer's font resources are missing\n");
      return false;
    }
  }
  return platform::gfx::UseEmbeddedFonts("Arial", faces);
}

}  // namespace ui

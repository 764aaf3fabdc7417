// Prints how the first screen's texts resolve and measure, one tab-separated line each, so that
// a test can compare runs under different font configurations:
//   font_probe embedded|system|damaged
// "embedded" adds the installer's faces first; "system" leaves the desktop's fonts alone;
// "damaged" offers faces that are not whole fonts.
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/Fonts.h"
#include "resources/Resources.h"
#include "ui/Style.h"

namespace {

using platform::gfx::Font;

// The face a font resolves to: its first family name and its file.
void PrintFace(const char* name, const Font& font) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* description = pango_font_description_new();
  const std::string family(font.family);
  pango_font_description_set_family(description, family.c_str());
  pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
  pango_font_description_set_weight(
      description, font.style & platform::gfx::kBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  PangoFont* loaded = pango_font_map_load_font(map, context, description);
  FcChar8* resolved = nullptr;
  FcChar8* file = nullptr;
  if (loaded != nullptr) {
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(loaded));
    FcPatternGetString(pattern, FC_FAMILY, 0, &resolved);
    FcPatternGetString(pattern, FC_FILE, 0, &file);
  }
  std::printf("face\t%s\t%s\t%s\n", name, resolved ? reinterpret_cast<char*>(resolved) : "-",
              file ? reinterpret_cast<char*>(file) : "-");
  if (loaded != nullptr)
    g_object_unref(loaded);
  pango_font_description_free(description);
  g_object_unref(context);
}

// The first screen's texts in their boxes (design pixels at 96 DPI), and a longer line that
// shows every difference in advance widths.
struct Text {
  const char* name;
  const char* text;
  float size;
  int style;
  float width, height;
};
constexpr Text kTexts[] = {
    {"title", "Prohlížeč od Zelvonu", 24, platform::gfx::kBold, 275, 28},
    {"consent", "Kliknutím na instalovat vyjadřujete souhlas", 12, 0, 255, 18},
    {"licence-link", "s licenčními podmínkami.", 12, platform::gfx::kUnderline, 146, 16},
    {"cancel", "Storno", 13, 0, 105, 32},
    {"install", "Instalovat", 13, 0, 160, 32},
    {"status", "Instaluji Prohlížeč Zelvon", 14, 0, 350, 20},
    {"pangram", "Příliš žluťoučký kůň úpěl ďábelské ódy. 0123456789 WAVE fi ffl", 14, 0, 2000, 100},
};

// Adds the faces the mode asks for; false when they were refused.
bool AddFaces(const std::string& mode) {
  if (mode == "embedded")
    return ui::UseInstallerFonts();
  if (mode == "damaged") {
    // A whole face and one that is no font at all.
    const std::vector<std::uint8_t> junk(4096, 0x5A);
    const platform::gfx::FontFile faces[] = {resources::Find("OTF", ui::kFontRegular), junk};
    return platform::gfx::UseEmbeddedFonts("Arial", faces);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode != "embedded" && mode != "system" && mode != "damaged") {
    std::fprintf(stderr, "usage: font_probe embedded|system|damaged\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::printf("added\t%s\t%s\n", mode.c_str(), AddFaces(mode) ? "yes" : "no");
  const auto added = std::chrono::steady_clock::now();
  // As on the first screen, its picture is rendered before the first text is laid out.
  if (!platform::gfx::RenderSvg(resources::Find("SVG", 130), 290, 438))
    return 1;
  for (const Text& t : kTexts) {
    const Font font{"Arial", t.size, t.style};
    const auto boxed = platform::gfx::MeasureText(t.text, font, t.width, t.height);
    const auto line = platform::gfx::MeasureText(t.text, font, 0, 1000);
    std::printf("text\t%s\t%.4f\t%.4f\t%.4f\t%.4f\n", t.name, boxed.width, boxed.height, line.width,
                line.height);
  }
  const auto measured = std::chrono::steady_clock::now();
  PrintFace("Arial", {"Arial", 12, 0});
  PrintFace("Arial bold", {"Arial", 24, platform::gfx::kBold});
  PrintFace("DejaVu Sans", {"DejaVu Sans", 12, 0});
  using Ms = std::chrono::duration<double, std::milli>;
  std::fprintf(stderr, "font_probe: faces added in %.2f ms, picture and first texts in %.2f ms\n",
               Ms(added - start).count(), Ms(measured - added).count());
  return 0;
}

// Renders every widget state to PNG files on the headless in-memory desktop, at one DPI or at 96,
// 120 and 144:  ui-gallery --out DIR [--dpi N]   (files land in DIR/<dpi>/).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Screens.h"
#include "platform/gfx/Bitmap.h"
#include "platform/ui/Loop.h"
#include "platform/ui/Testing.h"
#include "platform/ui/TopLevelWindow.h"
#include "progress/ProgressBar.h"
#include "ui/Dpi.h"
#include "ui/ImageCarousel.h"
#include "ui/Pictures.h"
#include "ui/SButton.h"
#include "ui/SMessageBox.h"
#include "ui/SProgressBar.h"
#include "ui/SText.h"
#include "ui/STextButton.h"
#include "ui/Style.h"
#include "ui/SvgViewer.h"

namespace fs = std::filesystem;
using platform::gfx::Bitmap;
using platform::gfx::Point;
using platform::gfx::Size;
using platform::ui::TopLevelWindow;

namespace {

class Gallery {
 public:
  Gallery(platform::ui::Loop& loop, fs::path dir) : loop_(loop), dir_(std::move(dir)) {}

  bool Save(const Bitmap& pixels, const std::string& name) {
    const fs::path file = dir_ / (name + ".png");
    if (std::error_code error = pixels.WritePng(file)) {
      std::fprintf(stderr, "ui-gallery: %s: %s\n", file.c_str(), error.message().c_str());
      ok_ = false;
      return false;
    }
    std::printf("%s\n", file.c_str());
    return true;
  }
  void Save(TopLevelWindow& window, const std::string& name) {
    loop_.RunPending();
    Save(window.Render(), name);
  }
  // A host window of `design` size in device pixels.
  std::unique_ptr<TopLevelWindow> Host(int width, int height) {
    const auto r = ui::ScaleRect({0, 0, width, height});
    return std::make_unique<TopLevelWindow>("gallery", Size{r.right, r.bottom});
  }
  bool ok() const { return ok_; }

  void Buttons() {
    auto host = Host(300, 60);
    ui::SButton primary("Instalovat", Point{20, 14}, Size{105, 32}, false, host.get(), 1);
    ui::SButton secondary("Zrušit instalaci", Point{140, 14}, Size{140, 32}, true, host.get(), 2);
    Save(*host, "buttons");
    const auto a = primary.rect();
    platform::ui::testing::InjectMouseMove(*host, a.left + 5, a.top + 5);
    Save(*host, "buttons-hover-primary");
    const auto b = secondary.rect();
    platform::ui::testing::InjectMouseMove(*host, b.left + 5, b.top + 5);
    Save(*host, "buttons-hover-secondary");
  }

  void Texts() {
    auto host = Host(460, 260);
    ui::SText title("Prohlížeč Zelvon", {20, 16}, {420, 30}, {24, 1, 0xFF000000}, host.get(), 1000);
    ui::SText status("Instaluji Prohlížeč Zelvon", {20, 54}, {420, 20}, {14, 0, 0xFF000000},
                     host.get(), 1000);
    ui::SText wrapped(
        "Tento text je delší, než kolik se vejde na jeden řádek, a proto se zalomí na hranici "
        "slov. Co se nevejde ani na poslední řádek obdélníku, je u spodního okraje oříznuto.",
        {20, 84}, {220, 50}, {14, 0, 0xFF323232}, host.get(), 1000);
    ui::SText consent("Kliknutím na Instalovat souhlasíte s licenčními podmínkami.", {20, 150},
                      {420, 18}, {12, 0, 0xFF404040}, host.get(), 1000);
    ui::SText bold("Při stahování došlo k chybě", {20, 176}, {420, 26}, {19, 1, 0xFF000000},
                   host.get(), 1000);
    ui::STextButton link("Licenční podmínky", {20, 214, 200, 232}, host.get(), 3);
    ui::SText empty("", {260, 84}, {180, 50}, {12, 0, 0xFF404040}, host.get(), 1000);
    Save(*host, "texts");
  }

  void Progress() {
    struct Case {
      const char* name;
      std::uint64_t total, current;
      std::uint16_t step;
    };
    const Case cases[] = {{"progress-0", 200, 0, 1},
                          {"progress-13", 200, 50, 1},
                          {"progress-50", 200, 0, 2},
                          {"progress-100", 200, 200, 2}};
    for (const Case& c : cases) {
      auto host = Host(350, 70);
      ProgressBar model(c.total, 0, 2);
      for (int i = 1; i < c.step; ++i)
        model.NextStep();
      model.SetCurrent(c.current);
      ui::SProgressBar bar(model, {0, 5}, {350, 60}, host.get(), 1000);
      Save(*host, c.name);
    }
  }

  void MessageBoxes() {
    struct Case {
      const char* name;
      ui::MessageBoxTexts texts;
    };
    const Case cases[] = {
        {"msgbox-download",
         {"Při stahování došlo k chybě",
          "Stahování prohlížeče se nezdařilo. Zkontrolujte prosím vaše připojení k internetu a "
          "akci opakujte.",
          "Stáhnout znovu", "Zrušit instalaci"}},
        {"msgbox-extraction",
         {"Při instalaci došlo k chybě",
          "Instalace prohlížeče se nezdařila. Zkontrolujte prosím místo na disku a znovu "
          "spusťte soubor Zelvon_Installer.exe",
          "Zavřít", ""}},
        {"msgbox-running-browser",
         {"Prohlížeč Zelvon stále běží na pozadí",
          "Pro pokračování v instalaci je potřeba běžící prohlížeč ukončit.", "Vynutit ukončení",
          "Zrušit"}},
    };
    for (const Case& c : cases) {
      ui::SMessageBox box(nullptr, c.texts);
      Save(box, c.name);
    }
  }

  void Pictures() {
    auto host = Host(700, 500);
    ui::ImageCarousel carousel(host.get());
    for (int id = 132; id <= 134; ++id) {
      Save(*host, "carousel-" + std::to_string(id));
      loop_.AdvanceTimeForTesting(ui::ImageCarousel::kInterval);
    }
    struct Viewer {
      int id, x, y, width, height;
    };
    const Viewer viewers[] = {{130, 24, 31, 290, 438},
                              {131, 22, 31, 290, 438},
                              {135, 336, 76, 55, 55},
                              {135, 338, 43, 28, 28}};
    for (const Viewer& v : viewers) {
      auto one = Host(v.width, v.height);
      ui::SvgViewer viewer({0, 0}, {v.width, v.height}, v.id, one.get(), 1000);
      Save(*one, "picture-" + std::to_string(v.id) + "-" + std::to_string(v.width));
    }
    for (int size : {16, 32, 48, 128}) {
      if (auto icon = ui::LoadAppIcon(size)) {
        Save(*icon, "icon-" + std::to_string(size));
      } else {
        std::fprintf(stderr, "ui-gallery: icon 128 is missing or not a PNG\n");
        ok_ = false;
      }
    }
  }

 private:
  platform::ui::Loop& loop_;
  fs::path dir_;
  bool ok_ = true;
};

int Usage() {
  std::fprintf(stderr, "usage: ui-gallery --out DIR [--dpi N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out;
  std::vector<int> dpis = {96, 120, 144};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--dpi") == 0 && i + 1 < argc) {
      const int dpi = std::atoi(argv[++i]);
      if (dpi < 48 || dpi > 480)
        return Usage();
      dpis = {dpi};
    } else {
      return Usage();
    }
  }
  if (out.empty())
    return Usage();
  setenv("ZELVON_UI", "headless", 1);
  if (!ui::UseInstallerFonts()) {
    std::fprintf(stderr, "ui-gallery: the installer's faces could not be added\n");
    return 1;
  }
  platform::ui::Loop loop;
  loop.UseManualClockForTesting();
  bool ok = true;
  for (int dpi : dpis) {
    ui::SetDpiForTesting(dpi);
    const fs::path dir = out / std::to_string(dpi);
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
      std::fprintf(stderr, "ui-gallery: %s: %s\n", dir.c_str(), error.message().c_str());
      return 1;
    }
    Gallery gallery(loop, dir);
    gallery.Buttons();
    gallery.Texts();
    gallery.Progress();
    gallery.MessageBoxes();
    gallery.Pictures();
    RenderScreens(
        loop, ZELVON_GALLERY_LICENCE,
        [&](TopLevelWindow& window, const std::string& name) { gallery.Save(window, name); });
    ok = ok && gallery.ok();
  }
  return ok ? 0 : 1;
}

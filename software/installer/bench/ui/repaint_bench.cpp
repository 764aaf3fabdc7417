// Full repaint of a 700 x 500 design-pixel window (a picture, the logo, texts, buttons and the
// progress bar) at 96 and 144 DPI, on the headless in-memory desktop.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "platform/ui/Loop.h"
#include "platform/ui/TopLevelWindow.h"
#include "progress/ProgressBar.h"
#include "ui/Dpi.h"
#include "ui/SButton.h"
#include "ui/SProgressBar.h"
#include "ui/SText.h"
#include "ui/STextButton.h"
#include "ui/Style.h"
#include "ui/SvgViewer.h"

namespace {

void BM_FullRepaint(benchmark::State& state) {
  setenv("ZELVON_UI", "headless", 1);
  if (!ui::UseInstallerFonts()) {
    state.SkipWithError("the installer's faces could not be added");
    return;
  }
  ui::SetDpiForTesting(static_cast<int>(state.range(0)));
  platform::ui::Loop loop;
  const auto size = ui::ScaleRect({0, 0, 700, 500});
  platform::ui::TopLevelWindow window("bench", {size.right, size.bottom});
  ui::SvgViewer picture({24, 31}, {290, 438}, 130, &window, 1000);
  ui::SvgViewer logo({336, 76}, {55, 55}, 135, &window, 1000);
  ui::SText title("Prohlížeč Zelvon", {336, 150}, {340, 30}, {24, 1, 0xFF000000}, &window, 1000);
  ui::SText body(
      "Rychlý a bezpečný prohlížeč pro každý den. Instalace trvá jen chvíli a vaše nastavení "
      "zůstane zachováno.",
      {336, 190}, {330, 60}, {14, 0, 0xFF323232}, &window, 1000);
  ui::SText consent("Kliknutím na Instalovat souhlasíte s licenčními podmínkami.", {336, 330},
                    {340, 20}, {12, 0, 0xFF404040}, &window, 1000);
  ui::STextButton link("Licenční podmínky", {336, 300, 460, 318}, &window, 3);
  ui::SButton install("Instalovat", platform::gfx::Point{340, 359}, {105, 32}, false, &window, 1);
  ui::SButton cancel("Zrušit", platform::gfx::Point{460, 359}, {105, 32}, true, &window, 2);
  ProgressBar model(200, 50, 2);
  ui::SProgressBar bar(model, {336, 420}, {340, 60}, &window, 1000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(window.Render().data());
  }
  state.counters["pixels"] = size.right * size.bottom;
  ui::SetDpiForTesting(0);
}

}  // namespace

BENCHMARK(BM_FullRepaint)->Arg(96)->Arg(144)->Unit(benchmark::kMillisecond);

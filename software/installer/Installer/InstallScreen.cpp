#include "Installer/InstallScreen.h"

#include "Installer/InstallRunner.h"
#include "progress/ProgressBarHolder.h"

using platform::gfx::Point;
using platform::gfx::Size;

InstallScreen::InstallScreen(platform::ui::Window* dialog, InstallRunner& runner) : Screen(dialog) {
  using namespace control_ids;
  const InstallState state = runner.CurrentState();
  const bool downloading = state == InstallState::idle || state == InstallState::downloading;
  carousel_ = std::make_unique<ui::ImageCarousel>(dialog);
  status_ = std::make_unique<ui::SText>(downloading ? kDownloading : kInstalling, Point{388, 210},
                                        Size{200, 25}, ui::TextStyle{14, 0, 0xFF000000}, dialog,
                                        kStatusLine);
  ProgressBarHolder& holder = runner.progress();
  progress_ =
      std::make_unique<ui::SProgressBar>(holder, Point{389, 244}, Size{258, 68}, dialog, kStatic);
  // The holder owns the bar from now on; the indicator it replaces dies here, on the UI thread.
  std::unique_ptr<ui::SProgressBar> bar = std::move(progress_);
  bar->CopyFrom(holder);
  std::unique_ptr<ProgressIndicator> previous = holder.Replace(std::move(bar));
  previous.reset();
  runner.StartFinish();
}

InstallScreen::~InstallScreen() = default;

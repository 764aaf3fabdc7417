#pragma once

#include <memory>

#include "Installer/Screen.h"
#include "ui/ImageCarousel.h"
#include "ui/SProgressBar.h"
#include "ui/SText.h"

class InstallRunner;

// The progress page: the picture carousel, the status line (kStatusLine) and the progress
// bar. Creating it hands the bar to the runner's progress holder (which owns it from then on)
// and starts the finish thread; the state handlers change the status line when extraction
// starts.
class InstallScreen final : public Screen {
 public:
  static constexpr char kDownloading[] = "Stahuji Prohlížeč Zelvon";
  static constexpr char kInstalling[] = "Instaluji Prohlížeč Zelvon";

  InstallScreen(platform::ui::Window* dialog, InstallRunner& runner);
  ~InstallScreen() override;

  ui::SText* status_line() const { return status_.get(); }

 private:
  std::unique_ptr<ui::ImageCarousel> carousel_;
  std::unique_ptr<ui::SText> status_;
  std::unique_ptr<ui::SProgressBar> progress_;  // empty once handed to the holder
};

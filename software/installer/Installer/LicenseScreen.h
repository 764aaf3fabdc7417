#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <string>

#include "Installer/LicenceDownload.h"
#include "Installer/Screen.h"
#include "ui/RtfViewer.h"
#include "ui/SButton.h"
#include "ui/SText.h"
#include "ui/SvgViewer.h"

// The licence page: the licence document in a read-only rich-text viewer, with back (kBack) and
// install (kLicenceInstall) buttons. The document comes from the dialog's licence download: shown
// at once when it is there, else a placeholder while a thread of that download waits up to one
// second for it. Only text that starts with "{\" is shown; an empty result, other content and a
// time-out are reported to the error service and never shown as errors.
class LicenseScreen final : public Screen {
 public:
  static constexpr char kPlaceholder[] = "Stahuji licenci...";

  LicenseScreen(platform::ui::Window* dialog, LicenceDownload& licence);
  ~LicenseScreen() override;

  ui::RtfViewer* viewer() const { return viewer_.get(); }

  // How long a pending licence is waited for (1 s); tests shorten it. 0 restores the default.
  static void SetWaitForTesting(std::chrono::milliseconds wait);

 private:
  // What the waiting thread may still reach: the screen, until its destructor (UI thread)
  // clears it. Read and written on the UI thread only.
  struct Alive {
    LicenseScreen* screen;
  };

  void ShowLicenseText(LicenceDownload& licence);
  static void OnLicenseReady(const std::shared_future<std::string>& licence,
                             const std::shared_ptr<Alive>& alive,
                             std::chrono::milliseconds wait,
                             std::stop_token stop);

  std::unique_ptr<ui::SButton> back_;
  std::unique_ptr<ui::SButton> install_;
  std::unique_ptr<ui::SvgViewer> illustration_;
  std::unique_ptr<ui::SvgViewer> logo_;
  std::unique_ptr<ui::SText> title_;
  std::unique_ptr<ui::SText> product_;
  std::unique_ptr<ui::RtfViewer> viewer_;
  std::shared_ptr<Alive> alive_;
};

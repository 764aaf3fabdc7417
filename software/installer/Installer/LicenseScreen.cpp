#include "Installer/LicenseScreen.h"

#include <algorithm>
#include <atomic>

#include "Installer/AppTelemetry.h"
#include "platform/ui/Loop.h"
#include "ui/Pictures.h"

using platform::gfx::Point;
using platform::gfx::Size;

namespace {

constexpr std::chrono::milliseconds kDefaultWait{1000};
std::atomic<long long> g_wait_ms{kDefaultWait.count()};

std::string Place(int line) {
  return "LicenseScreen(" + std::to_string(line) + ")";
}

void ReportLicenseProblem(const std::string& text, int line) {
  if (text.empty()) {
    app_telemetry::Report("License download failed", Place(line), {});
    return;
  }
  app_telemetry::Report("Downloaded invalid RTF content", Place(line), {},
                        {{"RTF content peek", text.substr(0, 250)}});
}

// Waits for the licence at most `wait`, looking at `stop` every 10 ms; true when it is there.
bool WaitAtMost(const std::shared_future<std::string>& licence,
                std::chrono::milliseconds wait,
                std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  while (!stop.stop_requested()) {
    const Clock::duration left = deadline - Clock::now();
    const Clock::duration slice = std::min<Clock::duration>(left, std::chrono::milliseconds(10));
    if (licence.wait_for(slice) == std::future_status::ready)
      return true;
    if (left <= Clock::duration::zero())
      return false;
  }
  return false;
}

}  // namespace

LicenseScreen::LicenseScreen(platform::ui::Window* dialog, LicenceDownload& licence)
    : Screen(dialog), alive_(std::make_shared<Alive>(Alive{this})) {
  using namespace control_ids;
  back_ = std::make_unique<ui::SButton>("Zpět", Point{340, 436}, Size{105, 32},
                                        /*secondary=*/true, dialog, kBack);
  install_ = std::make_unique<ui::SButton>("Instalovat", Point{469, 436}, Size{191, 32},
                                           /*secondary=*/false, dialog, kLicenceInstall);
  illustration_ = std::make_unique<ui::SvgViewer>(Point{22, 31}, Size{290, 438},
                                                  ui::kIllustrationLicenceScreen, dialog, kStatic);
  logo_ = std::make_unique<ui::SvgViewer>(Point{338, 43}, Size{28, 28}, ui::kLogo, dialog, kStatic);
  title_ = std::make_unique<ui::SText>("Licenční podmínky", Point{337, 97}, Size{235, 30},
                                       ui::TextStyle{24, 1, 0xFF000000}, dialog, kStatic);
  product_ = std::make_unique<ui::SText>("Prohlížeč Zelvon", Point{370, 47}, Size{145, 20},
                                         ui::TextStyle{14, 0, 0xFF000000}, dialog, kStatic);
  viewer_ = std::make_unique<ui::RtfViewer>(Point{340, 140}, Size{320, 280}, "", dialog, kStatic);
  ShowLicenseText(licence);
  viewer_->SetFocus();
}

LicenseScreen::~LicenseScreen() {
  // A waiting thread that answers later finds the screen gone and drops the licence.
  alive_->screen = nullptr;
}

void LicenseScreen::SetWaitForTesting(std::chrono::milliseconds wait) {
  g_wait_ms = wait.count() > 0 ? wait.count() : kDefaultWait.count();
}

void LicenseScreen::ShowLicenseText(LicenceDownload& download) {
  const std::shared_future<std::string>& licence = download.document();
  if (!licence.valid())
    return;
  if (licence.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    std::string text = licence.get();
    if (ui::rtf::LooksLikeRtf(text))
      viewer_->StreamIn(text);
    else
      ReportLicenseProblem(text, 39);
    return;
  }
  viewer_->StreamIn(kPlaceholder);
  const std::chrono::milliseconds wait(g_wait_ms.load());
  download.StartWaiter([licence, alive = alive_, wait](std::stop_token stop) {
    OnLicenseReady(licence, alive, wait, stop);
  });
}

void LicenseScreen::OnLicenseReady(const std::shared_future<std::string>& licence,
                                   const std::shared_ptr<Alive>& alive,
                                   std::chrono::milliseconds wait,
                                   std::stop_token stop) {
  const bool ready = WaitAtMost(licence, wait, stop);
  if (stop.stop_requested())
    return;  // the dialog is going: nothing is shown or reported
  if (!ready) {
    app_telemetry::Report("License download timed out.", Place(61), {});
    return;
  }
  std::string text = licence.get();
  if (!ui::rtf::LooksLikeRtf(text)) {
    ReportLicenseProblem(text, 58);
    return;
  }
  // Loaded on the UI thread, and only into the screen that asked for it. Posted, not waited
  // for, so that the dialog's end can join this thread from the UI thread.
  if (platform::ui::Loop* loop = platform::ui::Loop::Current()) {
    loop->Post([alive, text = std::move(text)] {
      if (alive->screen != nullptr)
        alive->screen->viewer_->StreamIn(text);
    });
  }
}

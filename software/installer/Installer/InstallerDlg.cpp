#include "Installer/InstallerDlg.h"

#include <cmath>
#include <cstdlib>

#include "Installer/AppTelemetry.h"
#include "Installer/EndProcess.h"
#include "Installer/InitialScreen.h"
#include "Installer/InstallScreen.h"
#include "Installer/InstallerEventHandlers.h"
#include "Installer/LicenseScreen.h"
#include "engine/Download.h"
#include "engine/WorkFolder.h"
#include "platform/ui/Loop.h"
#include "system/InstallLocation.h"
#include "telemetry/Telemetry.h"
#include "ui/Dpi.h"
#include "ui/Pictures.h"

namespace {

std::function<void(int)> g_exit;

constexpr platform::gfx::Color kFrame = 0xFFDEDEDE;  // RGB(222, 222, 222)

int Scaled(int design) {
  return static_cast<int>(std::lround(design * ui::UiScale()));
}

std::string FetchLicence(std::stop_token stop) {
  return DownloadLicenseText(stop);
}

}  // namespace

CInstallerDlg::CInstallerDlg()
    : TopLevelWindow(kTitle, WindowSize()),
      icon_(ui::LoadAppIcon()),
      licence_(&FetchLicence),
      runner_(installerEventHandlers::CreateNotificationBridge(InstallerMode::online, this),
              GetBrowserInstallDir()) {
  runner_.StartInstall();
}

CInstallerDlg::CInstallerDlg(const InstallerFactory& make_installer)
    : TopLevelWindow(kTitle, WindowSize()),
      icon_(ui::LoadAppIcon()),
      licence_(&FetchLicence),
      runner_([&](ProgressIndicator* progress) {
        return make_installer(
            installerEventHandlers::CreateNotificationBridge(InstallerMode::online, this),
            progress);
      }) {
  runner_.StartInstall();
}

CInstallerDlg::~CInstallerDlg() {
  // Handlers that run from here on change nothing, and workers waiting on the UI get their
  // default answer, so joining them below cannot wait for this thread.
  installerEventHandlers::installerClosing = true;
  if (platform::ui::Loop* loop = platform::ui::Loop::Current())
    loop->BeginClosing();
  screen_.reset();
  runner_.StopAndJoin();
}

void CInstallerDlg::SetProcessExitForTesting(std::function<void(int)> exit) {
  g_exit = std::move(exit);
}

int CInstallerDlg::DoModal() {
  OnInitDialog();
  return RunModal(2);
}

platform::gfx::Size CInstallerDlg::WindowSize() {
  return {Scaled(700), Scaled(500)};
}

void CInstallerDlg::PaintBackground(platform::gfx::Canvas& canvas, platform::gfx::Size size) {
  const float w = static_cast<float>(size.width);
  const float h = static_cast<float>(size.height);
  canvas.FillRect({0, 0, w, h}, kFrame);
  canvas.FillRect({1, 1, w - 2, h - 2}, 0xFFFFFFFF);
}

void CInstallerDlg::OnInitDialog() {
  Resize(WindowSize());
  SetCaptionBand({0, 0, Scaled(700), Scaled(30)});
  if (icon_)
    SetIcon(*icon_);
  screen_ = std::make_unique<InitialScreen>(this);
  Show();
}

void CInstallerDlg::OnPaint(platform::gfx::Canvas& canvas) {
  const platform::gfx::Rect r = ClientRect();
  PaintBackground(canvas, {r.Width(), r.Height()});
}

void CInstallerDlg::OnCommand(int id) {
  using namespace control_ids;
  switch (id) {
    case kCancel:
      CancelClick();
      break;
    case kInstall:
      InstallClick("main-screen");
      break;
    case kBack:
      BackClick();
      break;
    case kLicenceInstall:
      InstallClick("license");
      break;
    case kLicenceLink:
      LicenceClick();
      break;
    case installerEventHandlers::kInstallEnded:
      EndModal(1);
      break;
    default:
      break;
  }
}

bool CInstallerDlg::OnKeyDown(platform::ui::Key key) {
  const bool initial = dynamic_cast<InitialScreen*>(screen_.get()) != nullptr;
  const bool licence = dynamic_cast<LicenseScreen*>(screen_.get()) != nullptr;
  if (key == platform::ui::kKeyReturn) {
    if (initial)
      InstallClick("main-screen");
    else if (licence)
      InstallClick("license");
    return true;
  }
  if (key == platform::ui::kKeyEscape) {
    if (licence)
      BackClick();
    else
      ClosePath();
    return true;
  }
  return false;
}

void CInstallerDlg::OnCloseRequest() {
  // The desktop's close command ends the dialog with the cancel result; the process then shuts
  // down normally: the destructor stops and joins the workers and the engine removes the work
  // folder.
  if (closing_)
    return;
  closing_ = true;
  Hide();
  EndModal(2);
  // The handlers change nothing more, and an error box still open gives way at once.
  installerEventHandlers::installerClosing = true;
  if (platform::ui::Loop* loop = platform::ui::Loop::Current())
    loop->BeginClosing();
}

void CInstallerDlg::CancelClick() {
  app_telemetry::Event("installer-stornoButton-click");
  ClosePath();
}

void CInstallerDlg::InstallClick(const char* source) {
  app_telemetry::Event("installer-installButton-click",
                       {{"source", source},
                        {"set default", setDefault ? "true" : "false"},
                        {"import-data", importData ? "true" : "false"}});
  SwitchTo(std::make_unique<InstallScreen>(this, runner_));
  SetFocus();
}

void CInstallerDlg::BackClick() {
  app_telemetry::Event("installer-backButton-click");
  SwitchTo(std::make_unique<InitialScreen>(this));
  SetFocus();
}

void CInstallerDlg::LicenceClick() {
  app_telemetry::Event("installer-licence-click");
  SwitchTo(std::make_unique<LicenseScreen>(this, licence_));
}

void CInstallerDlg::SwitchTo(std::unique_ptr<Screen> next) {
  // The new screen's widgets exist before the old ones go.
  screen_ = std::move(next);
}

void CInstallerDlg::ClosePath() {
  if (closing_)
    return;
  closing_ = true;
  Hide();
  const InstallState state = runner_.CurrentState();
  installerEventHandlers::installerClosing = true;
  // From here a worker waiting on the UI (status line, error box) gets its default answer at
  // once, so the join below cannot wait for this thread.
  if (platform::ui::Loop* loop = platform::ui::Loop::Current())
    loop->BeginClosing();
  if (state != InstallState::downloading) {
    runner_.StopAndJoin();
    RemoveWorkFolder();
  }
  if (g_exit) {
    g_exit(0);
    return;
  }
  // Hits already handed over get their bounded wait and queued reports their flush; a download
  // that cannot be stopped (and the licence download) does not hold the process.
  EndProcess();
}

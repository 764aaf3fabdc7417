#include "Installer/Installer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Installer/FailureCause.h"
#include "Installer/InstallRunner.h"
#include "Installer/InstallerDlg.h"
#include "Installer/RunningBrowserDialog.h"
#include "Installer/SingleInstance.h"
#include "platform/net/ConnectionGate.h"
#include "platform/ui/Loop.h"
#include "platform/ui/StartupTrace.h"
#include "system/CommandLine.h"
#include "system/InstallLocation.h"
#include "system/Uninstall.h"
#include "system/WindowsCategory.h"
#include "telemetry/ErrorReporting.h"
#include "telemetry/HitSender.h"
#include "telemetry/StartupEvents.h"
#include "ui/Style.h"

namespace {

constexpr std::string_view kUninstall = "--uninstall";
constexpr std::string_view kSilentUninstall = "--silent-uninstall";
constexpr auto kSilentPoll = std::chrono::milliseconds(50);
constexpr auto kFirstFrameBudget = std::chrono::milliseconds(200);

// One line on standard error, the platform's debugger output.
void DebugOutput(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// A report to the error service, with a line on standard error so that a run can be followed.
void ReportStartupError(std::string_view message, std::string_view place, std::error_code error) {
  const ReportExtras extras = FailureCauseExtras(error);
  std::string line = std::string(message) + " " + std::string(place) + ": " +
                     error.category().name() + " " + std::to_string(error.value()) + " " +
                     error.message();
  for (const auto& [key, value] : extras)
    line += "; " + key + ": " + value;
  DebugOutput(line);
  ReportError(message, place, error, extras);
}

// The analytics sender, made on a worker while the UI thread opens the display: making it sets
// up the network library, which the first frame does not need. No hit is sent there; the first
// one still goes from the UI thread, which waits for the sender if it is not made yet. The
// thread is joined when its owner goes.
std::jthread PrepareHitSender() {
  return std::jthread([] {
    try {
      telemetry::GlobalHitSender();
    } catch (...) {
      // The first hit makes it again.
    }
  });
}

// The licence download and the analytics hits connect once the first frame is on the screen, or
// after kFirstFrameBudget if it is slow: their TLS handshakes would otherwise take the processor
// the frame needs. Requests are made and queued in the same order as ever. The package download
// starts at once: the install's events keep their order against the user's first clicks.
void HoldConnectionsUntilFirstFrame() {
  platform::net::HoldConnections(kFirstFrameBudget);
  platform::ui::CallOnFirstFrame(&platform::net::ReleaseConnections);
}

bool WaitWhileStateIsNot(const InstallRunner& runner, InstallState a, InstallState b) {
  for (;;) {
    const InstallState state = runner.CurrentState();
    if (state == a || state == b)
      return state == a;
    std::this_thread::sleep_for(kSilentPoll);
  }
}

}  // namespace

RunMode ChooseRunMode(std::string_view arguments, std::string_view command_line) {
  if (arguments.size() >= kUninstall.size() && arguments.find(kUninstall) != arguments.npos) {
    return RunMode::interactive_uninstall;
  }
  if (arguments.size() >= kSilentUninstall.size() &&
      arguments.find(kSilentUninstall) != arguments.npos) {
    return RunMode::silent_uninstall;
  }
  return IsSilentMode(command_line) ? RunMode::silent_install : RunMode::interactive_install;
}

bool IsSilentMode(std::string_view command_line) {
  std::string text = " ";
  for (const char c : command_line) {
    const bool blank = c == '\t' || c == '\n' || c == '\r';
    text += blank ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  text += ' ';
  return text.find(" /s ") != std::string::npos || text.find(" /silent ") != std::string::npos;
}

CInstallerApp::~CInstallerApp() {
  ExitInstance();
}

bool CInstallerApp::EnsureSingleInstance() {
  std::error_code error;
  if (TakeSingleInstanceLock(instance_lock_, error))
    return true;
  ReportStartupError("Installer already running", "Installer(129)", error);
  return false;
}

bool CInstallerApp::InitInstance(const std::vector<std::string>& argv) {
  const std::vector<std::string> rest(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  const std::string arguments = JoinCommandLine(rest);
  const RunMode mode = ChooseRunMode(arguments, JoinCommandLine(argv));

  // 1. Uninstall: the browser's own uninstaller does the work; nothing else happens.
  if (mode == RunMode::interactive_uninstall)
    return RunUninstaller(false);
  if (mode == RunMode::silent_uninstall)
    return RunUninstaller(true);

  // 2. One installer at a time.
  const bool silent = mode == RunMode::silent_install;
  if (!EnsureSingleInstance())
    return false;

  // 3. Interactive only: no browser may run from the install folder. The UI loop lives from
  // here to the end of the dialog; this thread is its UI thread.
  std::jthread hit_sender;
  std::unique_ptr<platform::ui::Loop> loop;
  if (!silent) {
    HoldConnectionsUntilFirstFrame();
    // The installer's own "Arial" faces (fontconfig reads the system's configuration first), on
    // a worker while the display opens, joined before the first text is laid out; without them
    // (a line on standard error) the desktop's faces draw the texts.
    std::jthread fonts([] { static_cast<void>(ui::UseInstallerFonts()); });
    hit_sender = PrepareHitSender();
    loop = std::make_unique<platform::ui::Loop>();
    fonts.join();
    if (!RunningBrowserCheck())
      return false;
  }

  // 4. The first analytics event; what earlier runs could not report goes out in the
  // background.
  SendPendingReports();
  SendInstallerRunEvent(silent);

  // 5. The install itself.
  if (silent) {
    RunSilentInstall();
    return false;
  }
  {
    CInstallerDlg dialog;
    dialog.DoModal();
  }
  return true;
}

int CInstallerApp::ExitInstance() {
  instance_lock_ = {};  // releases the guard
  return 0;
}

void RunSilentInstall() {
  NotificationBridge bridge;
  bridge.onError = [](std::error_code error) {
    if (error.value() != 0)
      ReportStartupError("Silent install error (/S)", "Installer(78)", error);
    return false;  // a silent install never retries
  };
  InstallRunner runner(bridge, GetBrowserInstallDir());
  runner.StartInstall();
  if (WaitWhileStateIsNot(runner, InstallState::waiting_to_finish, InstallState::failed)) {
    runner.StartFinish();
    WaitWhileStateIsNot(runner, InstallState::finished, InstallState::failed);
  }
}

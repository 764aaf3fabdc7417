#include "Installer/Installer.h"

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "Installer/FailureCause.h"
#include "Installer/FirstScreen.h"
#include "Installer/InstallerDlg.h"
#include "Installer/RunMode.h"
#include "Installer/RunningBrowserDialog.h"
#include "Installer/SilentInstall.h"
#include "platform/libs/DesktopLibraries.h"
#include "platform/net/ConnectionGate.h"
#include "platform/proc/InvokingUser.h"
#include "platform/ui/Loop.h"
#include "platform/ui/StartupTrace.h"
#include "system/CommandLine.h"
#include "system/Uninstall.h"
#include "telemetry/ErrorReporting.h"
#include "telemetry/HitSender.h"
#include "telemetry/StartupEvents.h"
#include "ui/Style.h"

namespace {

constexpr auto kFirstFrameBudget = std::chrono::milliseconds(200);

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

// Loads the desktop's libraries (platform/libs/DesktopLibraries.h): after the first screen is up,
// which needs none of them and would share the processor with them. Nothing durable has
// happened before this point, so a desktop that lacks one ends here, with the reason on
// standard error.
bool DesktopLibrariesReady() {
  std::string error;
  if (platform::libs::WaitForDesktopLibraries(error))
    return true;
  std::cerr << "Installer: " << error << "\n";
  return false;
}

}  // namespace

CInstallerApp::~CInstallerApp() {
  ExitInstance();
}

bool CInstallerApp::EnsureSingleInstance() {
  std::error_code error;
  if (TakeSingleInstanceLock(instance_lock_, error))
    return true;
  ReportFailure("Installer already running", "Installer(129)", error);
  return false;
}

bool CInstallerApp::InitInstance(const std::vector<std::string>& argv) {
  const std::vector<std::string> rest(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  const std::string arguments = JoinCommandLine(rest);
  const RunMode mode = ChooseRunMode(arguments, JoinCommandLine(argv));
  if (const std::error_code error = platform::proc::BecomeInvokingUser()) {
    std::cerr << "Installer: cannot act as the invoking user: " << error.message() << "\n";
    return false;
  }

  // 1. Uninstall: the browser's own uninstaller does the work; then what the installer put on
  // the desktop goes with the browser. It draws nothing and calls none of the desktop's
  // libraries, so a desktop without one still uninstalls.
  if (mode == RunMode::interactive_uninstall || mode == RunMode::silent_uninstall) {
    const bool ran = RunUninstaller(mode == RunMode::silent_uninstall);
    RemoveBrowserIntegration();
    return ran;
  }

  // 2. One installer at a time.
  const bool silent = mode == RunMode::silent_install;
  if (!EnsureSingleInstance())
    return false;
  if (!silent)
    ShowFirstScreenEarly();
  if (!DesktopLibrariesReady())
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

#include "engine/OnlineInstaller.h"

#include <cerrno>
#include <string>
#include <utility>

#include "engine/Download.h"
#include "engine/Extract.h"
#include "engine/NetCategory.h"
#include "engine/Placement.h"
#include "engine/WorkFolder.h"
#include "platform/fs/RemoveTree.h"
#include "system/WindowsCategory.h"

namespace {

// A step that is not part of this build fails; it never pretends to succeed.
std::error_code MissingStep() {
  return WindowsError(ENOSYS);
}

}  // namespace

OnlineInstaller::OnlineInstaller(std::filesystem::path install_dir,
                                 const NotificationBridge& bridge,
                                 ProgressIndicator* progress,
                                 FinishSteps steps,
                                 PackageLocator locator)
    : AbstractInstaller(std::move(install_dir), bridge, progress),
      locator_(std::move(locator)),
      steps_(std::move(steps)) {}

OnlineInstaller::~OnlineInstaller() {
  early_.Cancel();  // before the package and the work folder go
  package_.clear();
  package_.shrink_to_fit();
}

bool OnlineInstaller::Install(std::error_code& ec, std::stop_token stop) {
  early_.Cancel();  // no run on an older package survives a new download
  Notify(InstallState::downloading);
  // Nothing is fetched for, or written into, an install folder another account could swap.
  if (!CheckInstallPath(install_dir(), ec))
    return HandleStepError(ec);
  // What a killed run left behind: the old browser it had moved aside goes back, its work
  // folder and side folders go.
  RecoverInterruptedPlacement(install_dir());
  RemoveAbandonedWorkFolders();
  const PackageLocation location = locator_(stop);
  if (stop.stop_requested())
    return false;
  // A package that cannot be checked is never fetched; no URL at all fails as an invalid one.
  if (!location.url.empty() && location.sha512.empty()) {
    ec = NetError(net_errc::kNoPackageHash);
    return HandleStepError(ec);
  }
  std::string sha512;
  ByteBuffer bytes =
      DownloadToMemory(location.url, ec, stop, progress(),
                       {.expected_size = location.size, .max_size = kMaxPackageSize}, &sha512);
  if (stop.stop_requested())
    return false;
  if (!ec && sha512 != location.sha512) {
    ec = NetError(net_errc::kHashMismatch);
  }
  if (ec)
    return HandleStepError(ec);
  package_ = std::move(bytes);
  Notify(InstallState::waiting_to_finish);
  StartEarlyExtraction(stop);
  return true;
}

void OnlineInstaller::StopBackgroundWork() {
  early_.Cancel();
}

void OnlineInstaller::StartEarlyExtraction(std::stop_token stop) {
  std::error_code ec;  // Finish meets a folder error again at its step
  if (!steps_.extract || !EnsureUnpackedFolder(ec))
    return;
  early_.Start(steps_.extract, package_, unpacked_dir(), std::move(stop), progress() != nullptr);
}

void OnlineInstaller::Extract(StepError& error, std::stop_token stop) {
  const std::optional<EarlyExtraction::Outcome> early = early_.Join(progress(), stop);
  if (stop.stop_requested())
    return;
  if (std::error_code folder_error; !EnsureUnpackedFolder(folder_error)) {
    error = zip::NoFolderFailure(folder_error);
    return;
  }
  const bool same_folder = early && early->destination == unpacked_dir();
  if (same_folder && !early->stopped) {
    error = early->error;
    return;
  }
  if (same_folder) {
    std::error_code ignored;  // a stopped run left a partial tree: the step starts afresh
    (void)platform::fs::RemoveTree(unpacked_dir(), ignored);
  }
  if (steps_.extract) {
    steps_.extract(package_, unpacked_dir(), error, progress(), stop);
  } else {
    error = MissingStep();
  }
}

bool OnlineInstaller::Finish(std::error_code& ec, std::stop_token stop) {
  Notify(InstallState::extracting);
  if (progress() != nullptr)
    progress()->NextStep();
  StepError extraction;
  Extract(extraction, stop);
  if (stop.stop_requested())
    return false;
  ec = extraction.code;
  if (ec)
    return HandleStepError(extraction);

  Notify(InstallState::moving);
  if (steps_.move) {
    steps_.move(unpacked_dir(), install_dir(), ec);
  } else {
    ec = MissingStep();
  }
  if (ec)
    return HandleStepError(ec);

  Notify(InstallState::registering);
  bool registered = false;
  if (steps_.register_browser) {
    registered = steps_.register_browser(ec);
  } else {
    ec = MissingStep();
  }
  // A registration error does not fail the install: it is left in `ec` and Finish says false.
  Notify(InstallState::finished);
  return registered && !ec;
}

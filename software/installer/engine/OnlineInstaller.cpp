#include "engine/OnlineInstaller.h"

#include <cerrno>
#include <mutex>
#include <optional>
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

// Forwards to the indicator, but never a position below one already shown for the same total:
// an extraction redone from the whole package climbs again unseen.
class RisingProgress final : public ProgressIndicator {
 public:
  explicit RisingProgress(ProgressIndicator* target) : target_(target) {}

  void SetTotal(std::uint64_t total) override {
    std::lock_guard lock(mutex_);
    if (total == total_ && highest_ > 0)
      return;  // the same extraction again: the bar stays where it is
    highest_ = 0;
    total_ = total;
    target_->SetTotal(total);
  }
  void SetCurrent(std::uint64_t value) override {
    std::lock_guard lock(mutex_);
    if (value < highest_)
      return;
    highest_ = value;
    target_->SetCurrent(value);
  }
  void Advance(std::uint64_t delta) override { target_->Advance(delta); }
  void NextStep() override { target_->NextStep(); }
  std::uint64_t GetCurrent() const override { return target_->GetCurrent(); }
  std::uint64_t GetTotal() const override { return target_->GetTotal(); }
  double GetPercent() const override { return target_->GetPercent(); }
  std::uint16_t GetStepCount() const override { return target_->GetStepCount(); }
  std::uint16_t GetStep() const override { return target_->GetStep(); }

 private:
  ProgressIndicator* target_;
  std::mutex mutex_;
  std::uint64_t total_ = 0;
  std::uint64_t highest_ = 0;
};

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
  package_ = ByteBuffer();
  arriving_.reset();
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
  arriving_ = std::make_unique<ArrivingPackage>(location.size);
  StartStreamedExtraction(location.url, stop);
  std::string sha512;
  ByteBuffer bytes = DownloadToMemory(location.url, ec, stop, progress(),
                                      {.expected_size = location.size, .max_size = kMaxPackageSize},
                                      &sha512, arriving_.get());
  if (!stop.stop_requested() && !ec && sha512 != location.sha512)
    ec = NetError(net_errc::kHashMismatch);
  if (stop.stop_requested() || ec) {
    // No reader touches the bytes once they are failed. Nothing unpacked from them is ever
    // placed: a later run or Finish's own extraction empties the folder first, and it goes with
    // the work folder.
    arriving_->Fail();
    early_.Cancel();
    bytes = ByteBuffer();
    if (stop.stop_requested())
      return false;
    return HandleStepError(ec);
  }
  package_ = std::move(bytes);
  arriving_->Conclude(package_);
  Notify(InstallState::waiting_to_finish);
  if (!early_.started())
    StartEarlyExtraction(stop);
  return true;
}

void OnlineInstaller::StopBackgroundWork() {
  early_.Cancel();
}

void OnlineInstaller::StartStreamedExtraction(const std::string& url, std::stop_token stop) {
  std::error_code ec;  // Finish meets a folder error again at its step
  if (!steps_.extract_arriving || !steps_.extract || url.empty() || !EnsureUnpackedFolder(ec))
    return;
  early_.Start(
      [this, url](const std::filesystem::path& destination, StepError& error,
                  ProgressIndicator* progress, std::stop_token run_stop) {
        std::optional<RisingProgress> rising;
        if (progress != nullptr)
          rising.emplace(progress);
        ProgressIndicator* shown = rising ? &*rising : nullptr;
        if (steps_.extract_arriving(*arriving_, url, destination, error, shown, run_stop))
          return;
        const auto whole = arriving_->WaitForWhole(run_stop);
        if (!whole || run_stop.stop_requested())
          return;
        steps_.extract(*whole, destination, error, shown, run_stop);
      },
      unpacked_dir(), std::move(stop), progress() != nullptr);
}

void OnlineInstaller::StartEarlyExtraction(std::stop_token stop) {
  std::error_code ec;  // Finish meets a folder error again at its step
  if (!steps_.extract || !EnsureUnpackedFolder(ec))
    return;
  early_.Start(
      [this](const std::filesystem::path& destination, StepError& error,
             ProgressIndicator* progress, std::stop_token run_stop) {
        steps_.extract(package_, destination, error, progress, run_stop);
      },
      unpacked_dir(), std::move(stop), progress() != nullptr);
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
  // A stopped or cancelled run may have left a partial tree, even of bytes that failed their
  // check: the step starts in an empty folder.
  std::error_code ignored;
  (void)platform::fs::RemoveTree(unpacked_dir(), ignored);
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

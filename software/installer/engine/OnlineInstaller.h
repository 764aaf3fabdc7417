#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/AbstractInstaller.h"
#include "engine/ArrivingPackage.h"
#include "engine/Download.h"
#include "engine/EarlyExtraction.h"
#include "engine/FinishSteps.h"
#include "engine/Manifest.h"

// The only concrete installer: the package comes over HTTPS from the URL that the release
// manifest names, is checked against the manifest's size and SHA-512 when it carries them, and
// is held in memory until Finish. It is extracted into the unpacked folder in the background:
// while it arrives where the server and the package allow it (StreamedExtraction.h), else once
// it is in; Finish takes that work over where it stands, and reports its progress and any error
// it met in the extraction step, as if it ran then. Nothing of it is placed before its SHA-512
// has held.
class OnlineInstaller final : public AbstractInstaller {
 public:
  // Asks the manifest anew on every Install, retries included; the install's stop ends it.
  using PackageLocator = std::function<PackageLocation(std::stop_token)>;

  OnlineInstaller(std::filesystem::path install_dir,
                  const NotificationBridge& bridge,
                  ProgressIndicator* progress,
                  FinishSteps steps = DefaultFinishSteps(),
                  PackageLocator locator = &GetPackageLocation);
  ~OnlineInstaller() override;

  bool Install(std::error_code& ec, std::stop_token stop) override;
  bool Finish(std::error_code& ec, std::stop_token stop) override;
  void StopBackgroundWork() override;

  const ByteBuffer& package() const { return package_; }

 private:
  // Starts the extraction of the package that is about to arrive from `url`, or of the held
  // package; without a private unpacked folder or a thread nothing starts and Finish extracts
  // itself.
  void StartStreamedExtraction(const std::string& url, std::stop_token stop);
  void StartEarlyExtraction(std::stop_token stop);
  // The extraction step: the early run's outcome when it ended by itself in the current unpacked
  // folder, else the extract step run now. Leaves `error` set as the step did.
  void Extract(StepError& error, std::stop_token stop);

  PackageLocator locator_;
  FinishSteps steps_;
  ByteBuffer package_;
  std::unique_ptr<ArrivingPackage> arriving_;  // the package of the last Install, as it arrived
  EarlyExtraction early_;                      // after both: stopped and joined before either goes
};

#pragma once

#include <cstdint>
#include <functional>

#include "engine/AbstractInstaller.h"
#include "engine/Download.h"
#include "engine/EarlyExtraction.h"
#include "engine/FinishSteps.h"
#include "engine/Manifest.h"

// The only concrete installer: the package comes over HTTPS from the URL that the release
// manifest names, is checked against the manifest's size and SHA-512 when it carries them, and
// is held in memory until Finish. While it waits for Finish, the package is already extracted
// into the unpacked folder in the background; Finish takes that work over where it stands, and
// reports its progress and any error it met in the extraction step, as if it ran then.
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
  // Starts the extraction of the held package; without a private unpacked folder or a thread
  // nothing starts and Finish extracts itself.
  void StartEarlyExtraction(std::stop_token stop);
  // The extraction step: the early run's outcome when it ended by itself in the current unpacked
  // folder, else the extract step run now. Leaves `error` set as the step did.
  void Extract(StepError& error, std::stop_token stop);

  PackageLocator locator_;
  FinishSteps steps_;
  ByteBuffer package_;
  EarlyExtraction early_;  // after the package: stopped and joined before the package goes
};

#pragma once

#include <cstdint>
#include <functional>

#include "engine/AbstractInstaller.h"
#include "engine/ByteBuffer.h"
#include "engine/FinishSteps.h"
#include "engine/Manifest.h"

// The only concrete installer: the package comes over HTTPS from the URL that the release
// manifest names, is checked against the manifest's size and SHA-512 when it carries them, and
// is held in memory until Finish.
class OnlineInstaller final : public AbstractInstaller {
 public:
  // Asks the manifest anew on every Install, retries included; the install's stop ends it.
  using PackageLocator = std::function<PackageLocation(std::stop_token)>;

  OnlineInstaller(std::filesystem::path install_dir, const NotificationBridge& bridge,
                  ProgressIndicator* progress, FinishSteps steps = DefaultFinishSteps(),
                  PackageLocator locator = &GetPackageLocation);
  ~OnlineInstaller() override;

  bool Install(std::error_code& ec, std::stop_token stop) override;
  bool Finish(std::error_code& ec, std::stop_token stop) override;

  const ByteBuffer& package() const { return package_; }

 private:
  PackageLocator locator_;
  FinishSteps steps_;
  ByteBuffer package_;
};

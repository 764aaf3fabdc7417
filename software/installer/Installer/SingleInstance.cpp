#include "Installer/SingleInstance.h"

#include "system/WindowsCategory.h"

namespace {

constexpr char kMutexName[] = "Zelvon installer";
constexpr char kLockFileName[] = ".Zelvon installer.lock";

}  // namespace

std::string SingleInstanceName() {
  return platform::proc::InstanceSocketName(kMutexName);
}

std::string SingleInstanceLockPath() {
  return platform::proc::InstanceLockPath(kLockFileName);
}

bool TakeSingleInstanceLock(SingleInstanceGuard& held, std::error_code& error) {
  std::error_code cause;
  if (platform::proc::TakeInstanceGuard(kMutexName, kLockFileName, held, cause))
    return true;
  error = WindowsError(cause.value());
  return false;
}

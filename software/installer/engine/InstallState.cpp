#include "engine/InstallState.h"

std::string_view InstallStateName(InstallState state) {
  switch (state) {
    case InstallState::idle:
      return "idle";
    case InstallState::downloading:
      return "downloading";
    case InstallState::extracting:
      return "extracting";
    case InstallState::waiting_to_finish:
      return "waiting_to_finish";
    case InstallState::moving:
      return "moving";
    case InstallState::registering:
      return "registering";
    case InstallState::finished:
      return "finished";
    case InstallState::failed:
      return "failed";
  }
  return "unknown";
}

std::string_view InstallerModeName(InstallerMode mode) {
  switch (mode) {
    case InstallerMode::online:
      return "online";
    case InstallerMode::offline:
      return "offline";
    case InstallerMode::local_data:
      return "local_data";
  }
  return "online";
}

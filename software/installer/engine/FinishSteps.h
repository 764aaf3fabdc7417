#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string_view>
#include <system_error>

#include "engine/StepError.h"
#include "progress/ProgressIndicator.h"

class ArrivingPackage;

// The steps of Finish after the download, as the engine calls them. Tests put their own in. An
// empty step fails with ENOSYS ("windows" category): nothing is pretended.
struct FinishSteps {
  // Unpacks the package into the folder; observes the stop token.
  std::function<bool(std::span<const std::uint8_t> package,
                     const std::filesystem::path& destination,
                     StepError& error,
                     ProgressIndicator* progress,
                     std::stop_token stop)>
      extract;
  // Replaces the install folder with the unpacked folder.
  std::function<bool(const std::filesystem::path& unpacked,
                     const std::filesystem::path& install,
                     std::error_code& ec)>
      move;
  // Starts, pins and links the installed browser.
  std::function<bool(std::error_code& ec)> register_browser;
  // Unpacks the package while it arrives from `url` (ExtractArrivingPackage): true when that
  // gave the extract step's outcome on the whole, checked package; false when the extract step
  // is to unpack the whole package once it is in, as it does when this or `extract` is empty.
  std::function<bool(ArrivingPackage& package,
                     std::string_view url,
                     const std::filesystem::path& destination,
                     StepError& error,
                     ProgressIndicator* progress,
                     std::stop_token stop)>
      extract_arriving;
};

// The real steps: zip::Extract, ExtractArrivingPackage, MoveIntoInstallFolder, RegisterBrowser.
FinishSteps DefaultFinishSteps();

#include "Installer/FailureCause.h"

#include <cstdio>
#include <string>

#include "engine/Extract.h"
#include "engine/ZipCategory.h"

namespace {

// One line on standard error, the platform's debugger output.
void DebugOutput(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

ReportExtras FailureCauseExtras(std::error_code error) {
  if (error.category() != zip_category())
    return {};
  const std::error_code cause = zip::LastFailureCause();
  if (!cause)
    return {};
  return {{"Cause", std::string(cause.category().name()) + " " + std::to_string(cause.value())},
          {"Cause message", cause.message()}};
}

void ReportFailure(std::string_view message, std::string_view place, std::error_code error) {
  const ReportExtras extras = FailureCauseExtras(error);
  std::string line = std::string(message) + " " + std::string(place) + ": " +
                     error.category().name() + " " + std::to_string(error.value()) + " " +
                     error.message();
  for (const auto& [key, value] : extras)
    line += "; " + key + ": " + value;
  DebugOutput(line);
  ReportError(message, place, error, extras);
}

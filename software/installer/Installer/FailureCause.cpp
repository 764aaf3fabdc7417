#include "Installer/FailureCause.h"

#include <cstdio>
#include <string>

#include "engine/ZipCategory.h"

namespace {

// One line on standard error, the platform's debugger output.
void DebugOutput(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

ReportExtras FailureCauseExtras(const StepError& error) {
  const std::error_code cause = error.cause;
  if (error.code.category() != zip_category() || !cause)
    return {};
  return {{"Cause", std::string(cause.category().name()) + " " + std::to_string(cause.value())},
          {"Cause message", cause.message()}};
}

void ReportFailure(std::string_view message, std::string_view place, const StepError& failure) {
  const ReportExtras extras = FailureCauseExtras(failure);
  const std::error_code error = failure.code;
  std::string line = std::string(message) + " " + std::string(place) + ": " +
                     error.category().name() + " " + std::to_string(error.value()) + " " +
                     error.message();
  for (const auto& [key, value] : extras)
    line += "; " + key + ": " + value;
  DebugOutput(line);
  ReportError(message, place, error, extras);
}

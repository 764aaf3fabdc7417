#include "Installer/FailureCause.h"

#include <string>

#include "engine/Extract.h"
#include "engine/ZipCategory.h"

ReportExtras FailureCauseExtras(std::error_code error) {
  if (error.category() != zip_category())
    return {};
  const std::error_code cause = zip::LastFailureCause();
  if (!cause)
    return {};
  return {{"Cause", std::string(cause.category().name()) + " " + std::to_string(cause.value())},
          {"Cause message", cause.message()}};
}

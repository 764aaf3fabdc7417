#pragma once

#include <string_view>
#include <system_error>

#include "engine/StepError.h"
#include "telemetry/ErrorReporting.h"

// Reporting an installer failure with the native cause behind it: the error's code stays the
// one the analytics and the dialogs know ("zip 1"), the cause tells a full disk from a damaged
// package.

// For an extraction error ("zip" category) that carries its cause: "Cause" =
// "<category> <value>" ("system 28", "archive 2") and "Cause message" = its text. Empty for
// other errors and when no cause is known.
ReportExtras FailureCauseExtras(const StepError& error);

// Reports an installer failure with its cause's extras, and writes the same as one line on
// standard error so that a run can be followed.
void ReportFailure(std::string_view message, std::string_view place, const StepError& error);

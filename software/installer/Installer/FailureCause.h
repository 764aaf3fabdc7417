#pragma once

#include <system_error>

#include "telemetry/ErrorReporting.h"

// An error report's extras for the native cause behind an engine error: the error's code stays
// the one the analytics and the dialogs know ("zip 1"), the cause tells a full disk from a
// damaged package.

// For an extraction error ("zip" category) whose cause the extraction kept: "Cause" =
// "<category> <value>" ("system 28", "archive 2") and "Cause message" = its text. Empty for
// other errors and when no cause is known.
ReportExtras FailureCauseExtras(std::error_code error);

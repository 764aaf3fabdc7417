#pragma once

#include <system_error>

// How a step failed. `code` is what the analytics, the error boxes and the retry rule know
// (the "download", "zip", "windows" or system category); where it is coarser than what went
// wrong, `cause` is the native cause behind it (an errno, the archive reader's "archive" code),
// else empty. It travels with the failure itself: two extractions on two threads each carry
// their own.
struct StepError {
  // A code alone is a failure whose cause is not known beyond it.
  StepError(std::error_code code = {}, std::error_code cause = {})  // NOLINT: implicit on purpose
      : code(code), cause(cause) {}

  std::error_code code;
  std::error_code cause;
};

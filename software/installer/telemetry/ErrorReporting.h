#pragma once

#include <map>
#include <string>
#include <string_view>
#include <system_error>

// Additional facts of one error report, ascending by key.
using ReportExtras = std::map<std::string, std::string>;

// One-time, thread-safe start of error reporting (scope, sender, crash handler).
void EnsureErrorReporting();

// Starts sending, in the background, the reports that earlier runs left unsent, without making
// a report of its own and without waiting for the network; the exit flush covers them too. Does
// nothing (and touches no disk) when nothing is pending or reporting is off.
void SendPendingReports();

// Captures one error report with its place ("Installer(129)") and code; a code with value 0
// means there is none. Queued and sent in the background; never waits for the network.
void ReportError(std::string_view message,
                 std::string_view place,
                 std::error_code error,
                 const ReportExtras& extras = {});

// Flushes queued reports (at most 2 s) and stops the sender; what is left stays on disk for
// the next run. Registered with atexit by the first start; safe to call more than once.
void CloseErrorReporting();

namespace telemetry {

class ReportClient;

// The process-wide client behind ReportError, started on first use (EnsureErrorReporting);
// null while reporting is off.
ReportClient* ProcessReportClient();

}  // namespace telemetry

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "telemetry/Analytics.h"
#include "telemetry/ErrorReporting.h"

// The interactive install's analytics events and error reports go through here, so that a test
// can record them in order instead of sending them. Any thread.
namespace app_telemetry {

void Event(std::string_view action, const EventParams& params = {});
void Report(std::string_view message,
            std::string_view place,
            std::error_code error,
            const ReportExtras& extras = {});
// A line for the recorder only ("span-start download"); the trace itself is sent by the
// telemetry library.
void Note(const std::string& line);

// While set, every Event, Report and Note becomes one line for `recorder` and nothing is
// sent: "event ACTION k=v k=v", "report MESSAGE PLACE VALUE k=v", or the note. Empty restores
// sending.
void SetRecorderForTesting(std::function<void(const std::string& line)> recorder);

}  // namespace app_telemetry

// Uses telemetry as the installer does, driven by its arguments, one step per argument with
// fields joined by '|':
//   event|<action>|<key>=<value>...   report|<message>|<place>|<code>   start
//   installer-run[|silent]   trace   mkdir|<folder>   crash
// It then ends normally (the exit work runs from atexit), or by the crash.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "system/WindowsCategory.h"
#include "telemetry/Analytics.h"
#include "telemetry/ErrorReporting.h"
#include "telemetry/InstallTrace.h"
#include "telemetry/StartupEvents.h"

namespace {

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find('|', start);
    fields.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos)
      return fields;
    start = bar + 1;
  }
}

void RunTrace() {
  TransactionHandle transaction = StartInstallTrace("online install", "install");
  SpanHandle download = StartChildSpan(transaction, "download", "download browser");
  FinishSpan(download);
  SpanHandle extract = StartChildSpan(transaction, "extract", "extract browser");
  SetSpanStatus(extract, TraceStatus::kInternalError);
  FinishSpan(extract);
  SpanHandle open = StartChildSpan(transaction, "wait", "wait to finish install");
  SetTransactionStatus(transaction, TraceStatus::kInternalError);
  FinishTransaction(transaction);
  FinishSpan(open);  // after its transaction: not sent
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::vector<std::string> step = Split(argv[i]);
    const std::string& verb = step[0];
    if (verb == "event") {
      EventParams params;
      for (std::size_t k = 2; k < step.size(); ++k) {
        const std::size_t eq = step[k].find('=');
        params[step[k].substr(0, eq)] = step[k].substr(eq + 1);
      }
      SendAnalyticsEvent(step.at(1), params);
    } else if (verb == "report") {
      ReportError(step.at(1), step.at(2), WindowsError(std::stoi(step.at(3))));
    } else if (verb == "installer-run") {
      SendInstallerRunEvent(step.size() > 1 && step[1] == "silent");
    } else if (verb == "start") {
      EnsureErrorReporting();
    } else if (verb == "trace") {
      RunTrace();
    } else if (verb == "mkdir") {
      ::mkdir(step.at(1).c_str(), 0700);
    } else if (verb == "crash") {
      // An address the compiler cannot see through: a real fault, not undefined behaviour it
      // could act on first.
      volatile std::uintptr_t address = 16;
      *reinterpret_cast<volatile int*>(address) = 1;
    }
  }
  return 0;
}

#include "system/RunningBrowserCheck.h"
#include "telemetry/Analytics.h"

bool RunningBrowserCheck() {
  return RunningBrowserCheck(RunningBrowserCheckHooks{
      AskToEndRunningBrowser, [](std::string_view action, const EventParams& params) {
        // Best effort: an event that cannot be handed over changes nothing here.
        (void)SendAnalyticsEvent(action, params);
      }});
}

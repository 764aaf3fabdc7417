#include "Installer/RunningBrowserDialog.h"

#include <string>
#include <string_view>

#include "platform/ui/Desktop.h"
#include "platform/ui/Loop.h"
#include "system/RunningBrowserCheck.h"
#include "telemetry/Analytics.h"
#include "ui/SMessageBox.h"

namespace {

constexpr std::string_view kRunningBrowserTitle = "Prohlížeč Zelvon stále běží na pozadí";
constexpr std::string_view kRunningBrowserMessage =
    "Pro pokračování v instalaci je potřeba běžící prohlížeč ukončit.";
constexpr std::string_view kRunningBrowserConfirm = "Vynutit ukončení";
constexpr std::string_view kRunningBrowserCancel = "Zrušit";

}  // namespace

bool AskToEndRunningBrowser() {
  // No parent window: the check runs before the main dialog exists, and the picture of its
  // first screen steps aside for the question.
  if (platform::ui::Loop* loop = platform::ui::Loop::Current())
    loop->desktop().HideEarly();
  return ui::ShowMessageBox(std::string(kRunningBrowserTitle), std::string(kRunningBrowserMessage),
                            std::string(kRunningBrowserConfirm),
                            std::string(kRunningBrowserCancel)) == ui::kIdOk;
}

bool RunningBrowserCheck() {
  return RunningBrowserCheck(RunningBrowserCheckHooks{
      AskToEndRunningBrowser, [](std::string_view action, const RunningBrowserEventParams& params) {
        // Best effort: an event that cannot be handed over changes nothing here.
        (void)SendAnalyticsEvent(action, params);
      }});
}

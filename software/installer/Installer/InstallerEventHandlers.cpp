#include "Installer/InstallerEventHandlers.h"

#include <string>
#include <thread>

#include "Installer/AppTelemetry.h"
#include "Installer/FailureCause.h"
#include "Installer/Screen.h"
#include "engine/NetCategory.h"
#include "engine/ZipCategory.h"
#include "platform/ui/Loop.h"
#include "platform/ui/TopLevelWindow.h"
#include "system/PartnerIds.h"
#include "telemetry/InstallTrace.h"
#include "ui/SMessageBox.h"

namespace installerEventHandlers {

std::atomic<bool> installerClosing{false};

namespace {

using Clock = std::chrono::steady_clock;

// One step span of the trace. `open` is tracked apart from the handle, which is null when
// error reporting is off.
struct StepSpan {
  SpanHandle handle;
  bool open = false;
  std::string operation;
};

// Process-wide handler state. The two workers never run handlers at the same time (the finish
// thread starts Finish only after Install has returned), so it needs no lock.
struct HandlerState {
  TransactionHandle transaction;
  bool transaction_started = false;
  StepSpan download_span;
  StepSpan extract_span;
  StepSpan wait_span;
  StepSpan move_span;
  StepSpan register_span;
  Clock::time_point download_start;
  Clock::time_point extract_start;
  Clock::time_point extract_end;
  int background_retries = 0;
};

HandlerState g_state;
std::function<void(std::chrono::milliseconds)> g_retry_pause;

constexpr char kInstallingText[] = "Instaluji Prohlížeč Zelvon";

long long MillisSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

StepSpan StartSpan(std::string_view operation, std::string_view description) {
  app_telemetry::Note("span-start " + std::string(operation) + ": " + std::string(description));
  return StepSpan{StartChildSpan(g_state.transaction, operation, description), true,
                  std::string(operation)};
}

// Finishing a span that is not open does nothing.
void FinishAndClear(StepSpan& span, bool failed = false) {
  if (!span.open)
    return;
  if (failed)
    SetSpanStatus(span.handle, TraceStatus::kInternalError);
  FinishSpan(span.handle);
  app_telemetry::Note("span-finish " + span.operation + (failed ? " internal_error" : ""));
  span = StepSpan{};
}

// Starts the new span first, then ends the one it replaces as failed.
void ReplaceSpan(StepSpan& span, std::string_view operation, std::string_view description) {
  StepSpan next = StartSpan(operation, description);
  FinishAndClear(span, /*failed=*/true);
  span = std::move(next);
}

void EndTransaction(TraceStatus status) {
  SetTransactionStatus(g_state.transaction, status);
  FinishTransaction(g_state.transaction);
  app_telemetry::Note(std::string("transaction-finish ") +
                      (status == TraceStatus::kOk ? "ok" : "internal_error"));
}

void PostInstallEnded(platform::ui::TopLevelWindow* dialog) {
  if (dialog == nullptr)
    return;
  dialog->PostToSelf([dialog] { dialog->OnCommand(kInstallEnded); });
}

void SetStatusText(platform::ui::TopLevelWindow* dialog, const std::string& text) {
  platform::ui::Loop* loop = platform::ui::Loop::Current();
  if (dialog == nullptr || loop == nullptr)
    return;
  // Answered at once without effect when the UI is closing.
  loop->RunSync([&] {
    if (platform::ui::Window* line = dialog->FindChild(control_ids::kStatusLine))
      line->SetText(text);
  });
}

void Pause(std::chrono::milliseconds duration) {
  if (g_retry_pause) {
    g_retry_pause(duration);
    return;
  }
  // A steady-clock sleep that sleeps again for the rest when woken early.
  const Clock::time_point until = Clock::now() + duration;
  while (Clock::now() < until)
    std::this_thread::sleep_until(until);
}

}  // namespace

NotificationBridge CreateNotificationBridge(InstallerMode mode,
                                            platform::ui::TopLevelWindow* dialog) {
  NotificationBridge bridge;
  bridge.onStateChanged = [mode, dialog](InstallState old_state, InstallState new_state) {
    OnStateChanged(mode, dialog, old_state, new_state);
  };
  bridge.onError = [dialog](const StepError& error) { return OnInstallError(dialog, error); };
  return bridge;
}

ScreenKind FindScreenKind(platform::ui::TopLevelWindow* dialog) {
  platform::ui::Loop* loop = platform::ui::Loop::Current();
  if (dialog == nullptr || loop == nullptr)
    return ScreenKind::kNone;
  return loop->Call<ScreenKind>(
      [dialog] {
        if (dialog->FindChild(control_ids::kStatusLine))
          return ScreenKind::kInstall;
        if (dialog->FindChild(control_ids::kBack))
          return ScreenKind::kLicense;
        if (dialog->FindChild(control_ids::kLicenceLink))
          return ScreenKind::kInitial;
        return ScreenKind::kNone;
      },
      ScreenKind::kNone);
}

void OnStateChanged(InstallerMode mode,
                    platform::ui::TopLevelWindow* dialog,
                    InstallState old_state,
                    InstallState new_state) {
  if (installerClosing)
    return;
  HandlerState& s = g_state;

  switch (old_state) {
    case InstallState::idle:
      if (!s.transaction_started) {
        const std::string name = std::string(InstallerModeName(mode)) + " install";
        s.transaction = StartInstallTrace(name, "install");
        s.transaction_started = true;
        app_telemetry::Note("transaction-start " + name + ": install");
      }
      break;
    case InstallState::downloading:
      app_telemetry::Event(
          "installer-download-success",
          {{"length", std::to_string(MillisSince(s.download_start, Clock::now()))}});
      FinishAndClear(s.download_span);
      break;
    case InstallState::extracting:
      s.extract_end = Clock::now();
      FinishAndClear(s.extract_span);
      break;
    case InstallState::waiting_to_finish:
      FinishAndClear(s.wait_span);
      break;
    case InstallState::moving:
      FinishAndClear(s.move_span);
      break;
    case InstallState::registering:
      FinishAndClear(s.register_span);
      break;
    case InstallState::finished:
    case InstallState::failed:
      break;
  }

  switch (new_state) {
    case InstallState::downloading:
      s.download_start = Clock::now();
      ReplaceSpan(s.download_span, "download", "download browser");
      break;
    case InstallState::extracting:
      SetStatusText(dialog, kInstallingText);
      s.extract_start = Clock::now();
      ReplaceSpan(s.extract_span, "extract", "extract browser");
      break;
    case InstallState::waiting_to_finish:
      if (FindScreenKind(dialog) == ScreenKind::kInstall)
        return;
      ReplaceSpan(s.wait_span, "wait", "wait to finish install");
      break;
    case InstallState::moving:
      ReplaceSpan(s.move_span, "move", "move browser into the install folder");
      break;
    case InstallState::registering:
      ReplaceSpan(s.register_span, "register", "register browser");
      break;
    case InstallState::finished:
      EndTransaction(TraceStatus::kOk);
      app_telemetry::Event(
          "installer-install-success",
          {{"length", std::to_string(MillisSince(s.extract_start, s.extract_end))}});
      PostInstallEnded(dialog);
      break;
    case InstallState::failed:
      EndTransaction(TraceStatus::kInternalError);
      PostInstallEnded(dialog);
      break;
    case InstallState::idle:
      break;
  }
}

bool OnInstallError(platform::ui::TopLevelWindow* dialog, const StepError& error) {
  if (installerClosing)
    return false;
  HandlerState& s = g_state;
  for (StepSpan* span : {&s.download_span, &s.extract_span, &s.move_span}) {
    if (span->open) {
      FinishAndClear(*span, /*failed=*/true);
      break;
    }
  }

  switch (FindScreenKind(dialog)) {
    case ScreenKind::kNone:
      // Before any screen exists the user has not decided yet either: retried like the first
      // screen, so an early failure cannot leave a window whose install can never finish.
    case ScreenKind::kInitial:
    case ScreenKind::kLicense: {
      StepSpan wait = StartSpan("wait", "wait for next try");
      Pause(std::chrono::milliseconds((s.background_retries + 5) * 50));
      ++s.background_retries;
      FinishAndClear(wait);
      // The user may have closed the installer during the pause.
      return !installerClosing;
    }
    case ScreenKind::kInstall: {
      StepSpan dialog_span = StartSpan("dialog", "show error dialog");
      bool retry = ShowErrorDialog(error, dialog);
      FinishAndClear(dialog_span);
      return retry;
    }
  }
  return false;
}

bool ShowErrorDialog(const StepError& failure, platform::ui::TopLevelWindow* dialog) {
  const std::error_code error = failure.code;
  if (error.category() == net_category()) {
    app_telemetry::Report("Browser download failed", "InstallerEventHandlers(18)", error);
    app_telemetry::Event("installer-dialog-show", {{"type", "failed-download"}});
    int answer = ui::ShowMessageBox(
        "Při stahování došlo k chybě",
        "Stahování prohlížeče se nezdařilo. Zkontrolujte prosím vaše připojení k internetu a "
        "akci opakujte.",
        "Stáhnout znovu", "Zrušit instalaci", dialog);
    if (installerClosing)
      return false;  // the box gave way to the closing dialog
    if (answer == ui::kIdOk) {
      app_telemetry::Event("installer-dialog-confirm", {{"type", "failed-download"}});
      return true;
    }
    app_telemetry::Event("installer-dialog-cancel", {{"type", "failed-download"}});
    app_telemetry::Event("installer-download-fail");
    return false;
  }
  if (error.category() == zip_category()) {
    app_telemetry::Report("Zip extraction failed", "InstallerEventHandlers(34)", error,
                          FailureCauseExtras(failure));
    app_telemetry::Event("installer-dialog-show", {{"type", "failed-installation"}});
    // The answer does not matter: an extraction error is never retried.
    (void)ui::ShowMessageBox(
        "Při instalaci došlo k chybě",
        "Instalace prohlížeče se nezdařila. Zkontrolujte prosím místo na disku a znovu spusťte "
        "soubor " +
            GetOwnExecutableName(),
        "Zavřít", "", dialog);
    if (installerClosing)
      return false;
    app_telemetry::Event("installer-dialog-cancel", {{"type", "failed-installation"}});
    app_telemetry::Event("installer-install-fail");
    return false;
  }
  app_telemetry::Report("Install error", "InstallerEventHandlers(41)", error);
  return false;
}

void SetRetryPauseForTesting(std::function<void(std::chrono::milliseconds)> pause) {
  g_retry_pause = std::move(pause);
}

void ResetForTesting() {
  g_state = HandlerState{};
  installerClosing = false;
}

}  // namespace installerEventHandlers

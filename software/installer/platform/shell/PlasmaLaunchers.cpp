#include "platform/shell/PlasmaLaunchers.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/shell/PlasmaScript.h"

namespace platform::shell::plasma {
namespace {

constexpr char kService[] = "org.kde.plasmashell";
constexpr char kObject[] = "/PlasmaShell";
constexpr char kInterface[] = "org.kde.PlasmaShell";

std::atomic<int> g_timeout_ms{5000};

// The session bus: DBUS_SESSION_BUS_ADDRESS, else the socket "bus" of the runtime folder; empty
// when there is neither (a bus is never started for us).
std::string SessionBusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0')
    return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/')
    return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
    return {};
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string result = std::string("unix:path=") + escaped;
  g_free(escaped);
  return result;
}

enum class Outcome { kNoShell, kFailed, kAnswered };

// One evaluateScript on a private connection, driven on a main context of this call alone.
class ScriptCall {
 public:
  ScriptCall() : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
  }
  ~ScriptCall() {
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);  // a local socket: at once
      g_object_unref(connection_);
    }
    g_clear_error(&error_);
    g_object_unref(cancellable_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ScriptCall(const ScriptCall&) = delete;
  ScriptCall& operator=(const ScriptCall&) = delete;

  Outcome Run(const std::string& address, const std::string& script, std::string& output) {
    const gint64 deadline = g_get_monotonic_time() + gint64{g_timeout_ms} * 1000;
    // Whatever is still pending at the deadline is cancelled and ends with an error.
    GSource* timer = g_timeout_source_new(static_cast<guint>(g_timeout_ms.load()));
    g_source_set_callback(timer, &ScriptCall::OnDeadline, cancellable_, nullptr);
    g_source_attach(timer, context_);

    const auto flags =
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(address.c_str(), flags, nullptr, cancellable_,
                                      &ScriptCall::OnConnected, this);
    WaitForStep();
    if (connection_ != nullptr) {
      const gint64 left_ms = std::max<gint64>(1, (deadline - g_get_monotonic_time()) / 1000);
      GVariant* argument = g_variant_new_string(script.c_str());
      g_dbus_connection_call(connection_, kService, kObject, kInterface, "evaluateScript",
                             g_variant_new_tuple(&argument, 1), G_VARIANT_TYPE("(s)"),
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(left_ms),
                             cancellable_, &ScriptCall::OnReplied, this);
      WaitForStep();
    }
    g_source_destroy(timer);
    g_source_unref(timer);

    if (reply_ != nullptr) {
      GVariant* text = g_variant_get_child_value(reply_, 0);
      output = g_variant_get_string(text, nullptr);
      g_variant_unref(text);
      g_variant_unref(reply_);
      return Outcome::kAnswered;
    }
    return ErrorOutcome();
  }

 private:
  void WaitForStep() {
    step_done_ = false;
    while (!step_done_)
      g_main_context_iteration(context_, TRUE);
  }

  // No bus to reach, or no shell with the scripting interface on it: nothing to pin to. A
  // refusal, an error of the script, a time-out: a failure.
  Outcome ErrorOutcome() const {
    if (error_ == nullptr)
      return Outcome::kFailed;
    if (connection_ == nullptr)
      return g_error_matches(error_, G_IO_ERROR, G_IO_ERROR_CANCELLED) ? Outcome::kFailed
                                                                       : Outcome::kNoShell;
    for (const GDBusError code :
         {G_DBUS_ERROR_SERVICE_UNKNOWN, G_DBUS_ERROR_NAME_HAS_NO_OWNER, G_DBUS_ERROR_UNKNOWN_METHOD,
          G_DBUS_ERROR_UNKNOWN_OBJECT, G_DBUS_ERROR_UNKNOWN_INTERFACE}) {
      if (g_error_matches(error_, G_DBUS_ERROR, code))
        return Outcome::kNoShell;
    }
    return Outcome::kFailed;
  }

  static gboolean OnDeadline(gpointer cancellable) {
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
    return G_SOURCE_REMOVE;
  }
  static void OnConnected(GObject*, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<ScriptCall*>(data);
    call->connection_ = g_dbus_connection_new_for_address_finish(result, &call->error_);
    call->step_done_ = true;
  }
  static void OnReplied(GObject* connection, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<ScriptCall*>(data);
    call->reply_ =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &call->error_);
    call->step_done_ = true;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GDBusConnection* connection_ = nullptr;
  GVariant* reply_ = nullptr;
  GError* error_ = nullptr;
  bool step_done_ = false;
};

// Runs `op` in the shell: its answer, or kNoTaskManager when there is nothing to pin to.
std::optional<ScriptAnswer> Evaluate(LauncherOp op, const std::string& id) {
  const std::optional<std::string> script = LauncherScript(op, id);
  if (!script)
    return std::nullopt;  // not UTF-8: no desktop id, and nothing a shell could be sent
  const std::string address = SessionBusAddress();
  if (address.empty())
    return ScriptAnswer{ScriptAnswer::Status::kNoTaskManager, {}};
  std::string output;
  ScriptCall call;
  switch (call.Run(address, *script, output)) {
    case Outcome::kNoShell:
      return ScriptAnswer{ScriptAnswer::Status::kNoTaskManager, {}};
    case Outcome::kFailed:
      return std::nullopt;
    case Outcome::kAnswered:
      break;
  }
  return ReadScriptAnswer(output);
}

}  // namespace

FavoriteChange SetLauncher(const std::string& id, bool present) {
  const std::optional<ScriptAnswer> answer =
      Evaluate(present ? LauncherOp::kPin : LauncherOp::kUnpin, id);
  if (!answer)
    return FavoriteChange::kFailed;
  switch (answer->status) {
    case ScriptAnswer::Status::kNoTaskManager:
      return FavoriteChange::kNoSchema;
    case ScriptAnswer::Status::kChanged:
      return FavoriteChange::kChanged;
    case ScriptAnswer::Status::kUnchanged:
      return FavoriteChange::kUnchanged;
    case ScriptAnswer::Status::kListed:
    case ScriptAnswer::Status::kUnreadable:
      break;
  }
  return FavoriteChange::kFailed;
}

std::optional<std::vector<std::string>> ReadLaunchers() {
  std::optional<ScriptAnswer> answer = Evaluate(LauncherOp::kRead, {});
  if (!answer || answer->status != ScriptAnswer::Status::kListed)
    return std::nullopt;
  return std::move(answer->ids);
}

namespace testing {
void SetTimeoutForTesting(std::chrono::milliseconds timeout) {
  g_timeout_ms = static_cast<int>(timeout.count());
}
}  // namespace testing

}  // namespace platform::shell::plasma

#include "support/FakePlasmaShell.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "support/Files.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

constexpr char kInterfaceXml[] =
    "<node><interface name='org.kde.PlasmaShell'><method name='evaluateScript'>"
    "<arg type='s' name='script' direction='in'/><arg type='s' direction='out'/>"
    "</method></interface></node>";

// Starts dbus-daemon on `socket`, its messages into `log`; its process id, and its address
// once it listens.
pid_t StartBus(const fs::path& socket, const fs::path& log, std::string& address) {
  int out[2];
  if (pipe(out) != 0)
    return -1;
  const std::string listen = "--address=unix:path=" + socket.string();
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (log_fd >= 0)
      dup2(log_fd, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address",
           listen.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  if (log_fd >= 0)
    close(log_fd);
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n')  // printed once it listens
    address += c;
  close(out[0]);
  return pid;
}

}  // namespace

FakePlasmaShell::FakePlasmaShell(fs::path folder, bool own_name)
    : folder_(std::move(folder)), own_name_(own_name) {
  fs::create_directories(folder_ / "scripts");
  SetState(R"({"panels": []})");
  daemon_ = StartBus(folder_ / "bus", folder_ / "bus.log", address_);
  EXPECT_FALSE(address_.empty()) << "dbus-daemon did not start";
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  thread_ = std::thread([this, &ready] {
    g_main_context_push_thread_default(context_);
    Serve();
    ready.set_value();
    g_main_loop_run(loop_);
    for (GDBusMethodInvocation* invocation : held_)
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "the shell went away");
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context_);
  });
  ready.get_future().wait();
}

FakePlasmaShell::~FakePlasmaShell() {
  g_main_context_invoke(
      context_, [](gpointer loop) { return g_main_loop_quit(static_cast<GMainLoop*>(loop)), 0; },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  if (daemon_ > 0) {
    kill(daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
  }
}

// On the service thread: connects, and unless told otherwise exports the shell's object and
// owns its name.
void FakePlasmaShell::Serve() {
  GError* error = nullptr;
  const auto flags =
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  connection_ =
      g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, &error);
  if (connection_ == nullptr) {
    ADD_FAILURE() << "no connection to the test's bus: " << error->message;
    g_error_free(error);
    return;
  }
  if (!own_name_)
    return;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&FakePlasmaShell::OnMethodCall, nullptr, nullptr, {}};
  EXPECT_NE(g_dbus_connection_register_object(connection_, "/PlasmaShell", node->interfaces[0],
                                              &vtable, this, nullptr, nullptr),
            0u);
  g_dbus_node_info_unref(node);
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.kde.plasmashell", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) {
    ADD_FAILURE() << "could not own org.kde.plasmashell: " << error->message;
    g_error_free(error);
    return;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  EXPECT_EQ(result, 1u);  // the primary owner
  g_variant_unref(reply);
}

void FakePlasmaShell::OnMethodCall(GDBusConnection*,
                                   const char*,
                                   const char*,
                                   const char*,
                                   const char* method,
                                   GVariant* parameters,
                                   GDBusMethodInvocation* invocation,
                                   void* self) {
  if (std::string(method) != "evaluateScript") {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    return;
  }
  const gchar* script = nullptr;
  g_variant_get(parameters, "(&s)", &script);
  static_cast<FakePlasmaShell*>(self)->OnScript(invocation, script);
}

void FakePlasmaShell::OnScript(GDBusMethodInvocation* invocation, const std::string& script) {
  Answer answer;
  fs::path file;
  {
    std::lock_guard lock(mutex_);
    answer = answer_;
    scripts_.push_back(script);
    file = folder_ / "scripts" / (std::to_string(scripts_.size()) + ".js");
  }
  std::ofstream(file, std::ios::binary) << script;
  if (answer == Answer::kNever) {
    held_.push_back(invocation);
    return;
  }
  if (answer == Answer::kRefuse) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "Widgets are locked");
    return;
  }
  const std::string runner = std::string(ZELVON_TEST_SUPPORT_DIR) + "/plasma-scripting.js";
  const std::string state = (folder_ / "state.json").string();
  const gchar* argv[] = {"node", runner.c_str(), state.c_str(), file.c_str(), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, &out, &err, &status, &error)) {
    g_dbus_method_invocation_return_gerror(invocation, error);
    g_error_free(error);
  } else if (!g_spawn_check_wait_status(status, nullptr)) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               err);
  } else {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", out));
  }
  g_free(out);
  g_free(err);
}

void FakePlasmaShell::SetState(const std::string& json) const {
  std::lock_guard lock(mutex_);
  std::ofstream(folder_ / "state.json", std::ios::binary) << json;
}

std::string FakePlasmaShell::State() const {
  std::lock_guard lock(mutex_);
  return ReadFile(folder_ / "state.json");
}

std::vector<std::string> FakePlasmaShell::Launchers(std::size_t panel, std::size_t widget) const {
  const nlohmann::json state = nlohmann::json::parse(State(), nullptr, false);
  const nlohmann::json::json_pointer at("/panels/" + std::to_string(panel) + "/widgets/" +
                                        std::to_string(widget) + "/config/General/launchers");
  if (state.is_discarded() || !state.contains(at) || !state[at].is_array())
    return {"<none>"};
  return state[at].get<std::vector<std::string>>();
}

void FakePlasmaShell::AnswerWith(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

std::vector<std::string> FakePlasmaShell::Scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

}  // namespace test_support

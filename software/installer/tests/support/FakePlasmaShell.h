#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

namespace test_support {

// A session bus of the test's own (dbus-daemon on a socket in `folder`) and, unless told
// otherwise, a stand-in for KDE Plasma's shell on it: "org.kde.plasmashell" with
// org.kde.PlasmaShell.evaluateScript on /PlasmaShell. Every script it is sent is recorded
// (Scripts(), and `folder`/scripts/N.js) and run by node against a fake of Plasma's scripting
// objects (plasma-scripting.js) over the panels in `folder`/state.json; the answer is what the
// script printed, an error reply when it failed, as Plasma's. The bus and the service thread
// stop when the object goes.
class FakePlasmaShell {
 public:
  enum class Answer { kRun, kRefuse, kNever };

  FakePlasmaShell(std::filesystem::path folder, bool own_name = true);
  FakePlasmaShell(const FakePlasmaShell&) = delete;
  FakePlasmaShell& operator=(const FakePlasmaShell&) = delete;
  ~FakePlasmaShell();

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

  // The panels, as plasma-scripting.js reads and writes them (JSON).
  void SetState(const std::string& json) const;
  std::string State() const;
  // The launchers of widget `widget` of panel `panel`; {"<none>"} without that list.
  std::vector<std::string> Launchers(std::size_t panel, std::size_t widget) const;

  // How the scripts from now on are answered: run, refused as a locked shell, or never.
  void AnswerWith(Answer answer);
  std::vector<std::string> Scripts() const;

 private:
  void Serve();
  void OnScript(GDBusMethodInvocation* invocation, const std::string& script);
  static void OnMethodCall(GDBusConnection*,
                           const char*,
                           const char*,
                           const char*,
                           const char*,
                           GVariant*,
                           GDBusMethodInvocation*,
                           void*);

  std::filesystem::path folder_;
  bool own_name_;
  pid_t daemon_ = -1;
  std::string address_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  mutable std::mutex mutex_;
  Answer answer_ = Answer::kRun;
  std::vector<std::string> scripts_;
  std::vector<GDBusMethodInvocation*> held_;  // the service thread's own
  std::thread thread_;
};

}  // namespace test_support

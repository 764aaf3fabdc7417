#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "ReleaseServer.h"
#include "TestServer.h"
#include "support/Files.h"
#include "support/RecordedRequests.h"
#include "support/TempRoot.h"
#include "system/SystemInfo.h"
#include "system/WindowsCategory.h"

extern char** environ;

namespace fs = std::filesystem;
using telemetry_test::ParseEnvelope;
using telemetry_test::TestServer;

namespace {

// Runs the probe program (telemetry as the installer uses it) in a process of its own, with
// its own temporary folder and the services pointed at loopback.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / "tmp"); }

  // Exit status as waitpid gives it.
  int Run(const std::vector<std::string>& steps,
          const std::string& dsn,
          const std::string& analytics_host = "127.0.0.1:1",
          const std::string& tmpdir = "") {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      env[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    env["TMPDIR"] = tmpdir.empty() ? (root_ / "tmp").string() : tmpdir;
    env["ZELVON_SENTRY_DSN"] = dsn;
    env["ZELVON_ANALYTICS_HOST"] = analytics_host;
    env["ZELVON_CA_BUNDLE"] = ca_.empty() ? telemetry_test::Certificate().cert.string() : ca_;
    env["ZELVON_DPI"] = "120";
    env["ASAN_OPTIONS"] = "handle_segv=1:allow_user_segv_handler=1";
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env)
      env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : env_text)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = wrapper_;
    args.push_back(program_.empty() ? std::string(ZELVON_BIN_DIR) + "/telemetry_probe" : program_);
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
      return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  static nlohmann::ordered_json Payload(const telemetry_test::Received& request) {
    return ParseEnvelope(request.body).at(1).second;
  }

  test_support::TempRoot temp_{"telemetry_probe_"};
  const fs::path root_ = temp_.path();
  std::string ca_;                    // empty: the test server's certificate
  std::string program_;               // empty: the probe where the build put it
  std::vector<std::string> wrapper_;  // a program the probe runs under, with its arguments
};

}  // namespace

// A hit from a real process reaches the collector before the process ends, with the event
// JSON in its d parameter.
TEST_F(ProbeTest, HitArrivesBeforeExit) {
  TestServer server;
  ASSERT_EQ(Run({"event|installer-run|channel=Stable|installer-name=Ze\"l\\von_1_2.exe"}, "",
                server.host()),
            0);
  const auto received = server.All();  // the exit wait let it complete
  ASSERT_EQ(received.size(), 1u);
  const auto& params = received[0].params;
  ASSERT_EQ(params.size(), 8u);
  const auto event = nlohmann::ordered_json::parse(params[4].second);
  EXPECT_EQ(event["action"], "installer-run");
  EXPECT_EQ(event["installer-name"], "Ze\"l\\von_1_2.exe");
  EXPECT_EQ(params[7].second, std::to_string(MachineHash()));
}

// A report carries message, place and error-code tags, the error's text, the scope and the
// release; the next report has its own place and no error-code.
TEST_F(ProbeTest, ReportEnvelope) {
  TestServer server;
  ASSERT_EQ(Run({"report|Installer already running|Installer(129)|11",
                 "report|License download failed|LicenseScreen(40)|0"},
                server.dsn("7")),
            0);
  auto received = server.WaitFor(2);
  ASSERT_EQ(received.size(), 2u);
  // The sender posts the newest first when both are waiting: the two are told by their message.
  if (Payload(received[0])["message"] != "Installer already running")
    std::swap(received[0], received[1]);
  EXPECT_EQ(received[0].path, "/api/7/envelope/");
  EXPECT_EQ(received[0].headers.at("content-type"), "application/x-sentry-envelope");
  const std::string auth = received[0].headers.at("x-sentry-auth");
  EXPECT_NE(auth.find("sentry_version=7"), std::string::npos);
  EXPECT_NE(auth.find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);
  const auto items = ParseEnvelope(received[0].body);
  EXPECT_EQ(items[0].first["event_id"], items[1].second["event_id"]);
  EXPECT_EQ(items[1].first["type"], "event");
  const auto& first = items[1].second;
  EXPECT_EQ(first["message"], "Installer already running");
  EXPECT_EQ(first["platform"], "native");
  EXPECT_FALSE(first.contains("level"));
  EXPECT_EQ(first["release"], "installer@" + GetProductVersion());
  EXPECT_EQ(first["extra"]["Error message"], WindowsError(11).message());
  EXPECT_EQ(first["tags"]["place"], "Installer(129)");
  EXPECT_EQ(first["tags"]["error-code"], "11");
  EXPECT_EQ(first["tags"]["screen-scale"], "125%");
  EXPECT_EQ(first["tags"]["installer-mode"], "online");
  EXPECT_EQ(first["tags"]["installer-channel"], "Stable");
  EXPECT_FALSE(first["tags"].contains("partnerID"));  // "telemetry_probe" has no identifiers
  std::vector<std::string> device_keys;
  for (const auto& [key, value] : first["contexts"]["device"].items())
    device_keys.push_back(key);
  EXPECT_EQ(device_keys,
            (std::vector<std::string>{"screen_width_pixels", "screen_height_pixels",
                                      "screen_density", "arch", "memory_size", "free_memory",
                                      "free_storage", "device_type", "name"}));
  EXPECT_DOUBLE_EQ(first["contexts"]["device"]["screen_density"].get<double>(), 1.25);
  EXPECT_TRUE(first["contexts"]["culture"].contains("display_name"));
  EXPECT_EQ(first["user"]["id"], std::to_string(MachineHash()));
  EXPECT_EQ(first["user"]["ip_address"], "{{auto}}");
  EXPECT_EQ(first["user"]["username"], GetUserNameText());

  const auto second = Payload(received[1]);
  EXPECT_EQ(second["tags"]["place"], "LicenseScreen(40)");
  EXPECT_FALSE(second["tags"].contains("error-code"));
  EXPECT_EQ(second["extra"], nlohmann::ordered_json::object());
}

// The install trace: one transaction with its trace context, finished spans with their ops,
// descriptions and statuses; a span still open at the end is left out.
TEST_F(ProbeTest, TransactionWithSpans) {
  TestServer server;
  ASSERT_EQ(Run({"trace"}, server.dsn()), 0);
  const auto received = server.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  const auto items = ParseEnvelope(received[0].body);
  EXPECT_EQ(items[1].first["type"], "transaction");
  const auto& transaction = items[1].second;
  EXPECT_EQ(transaction["type"], "transaction");
  EXPECT_EQ(transaction["transaction"], "online install");
  const auto& trace = transaction["contexts"]["trace"];
  EXPECT_EQ(trace["op"], "install");
  EXPECT_EQ(trace["status"], "internal_error");
  EXPECT_EQ(trace["trace_id"].get<std::string>().size(), 32u);
  EXPECT_TRUE(transaction["contexts"].contains("device"));
  ASSERT_EQ(transaction["spans"].size(), 2u);
  const auto& download = transaction["spans"][0];
  EXPECT_EQ(download["op"], "download");
  EXPECT_EQ(download["description"], "download browser");
  EXPECT_FALSE(download.contains("status"));
  EXPECT_EQ(download["parent_span_id"], trace["span_id"]);
  EXPECT_EQ(download["trace_id"], trace["trace_id"]);
  EXPECT_LE(download["start_timestamp"].get<std::string>(),
            download["timestamp"].get<std::string>());
  EXPECT_EQ(transaction["spans"][1]["op"], "extract");
  EXPECT_EQ(transaction["spans"][1]["status"], "internal_error");
}

// While the service is down the report stays in the database; the next start sends it.
TEST_F(ProbeTest, UnsentReportIsSentOnTheNextStart) {
  const std::string down = "https://0123456789abcdef0123456789abcdef@127.0.0.1:" +
                           std::to_string(telemetry_test::ClosedPort()) + "/42";
  ASSERT_EQ(Run({"report|Browser download failed|InstallerEventHandlers(18)|0"}, down), 0);
  TestServer server;
  ASSERT_EQ(Run({"start"}, server.dsn()), 0);
  const auto received = server.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(Payload(received[0])["message"], "Browser download failed");
}

// A crash is caught in the crashing process and its event (signal, stack, scope with the
// last place) arrives when that program starts reporting again.
TEST_F(ProbeTest, CrashEventArrivesOnTheNextStart) {
  const std::string down = "https://0123456789abcdef0123456789abcdef@127.0.0.1:" +
                           std::to_string(telemetry_test::ClosedPort()) + "/42";
  const int status =
      Run({"report|Zip extraction failed|InstallerEventHandlers(30)|0", "crash"}, down);
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  TestServer server;
  ASSERT_EQ(Run({"start"}, server.dsn()), 0);
  const auto received = server.WaitFor(2);
  ASSERT_EQ(received.size(), 2u);
  nlohmann::ordered_json crash;
  for (const auto& request : received)
    if (Payload(request).contains("exception"))
      crash = Payload(request);
  ASSERT_FALSE(crash.is_null());
  EXPECT_EQ(crash["level"], "fatal");
  const auto& exception = crash["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "SIGSEGV");
  EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], 11);
  EXPECT_GT(exception["stacktrace"]["frames"].size(), 1u);
  EXPECT_EQ(crash["tags"]["place"], "InstallerEventHandlers(30)");
  EXPECT_EQ(crash["release"], "installer@" + GetProductVersion());
  EXPECT_EQ(crash["user"]["ip_address"], "{{auto}}");
}

// A temporary folder TMPDIR names but that does not exist counts as unset: the reports are kept
// under /tmp (the probe's own, in a private mount) and sent, the one made before the folder
// appears and the one after alike.
TEST_F(ProbeTest, MissingTemporaryFolderIsTheSystemOne) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root for a private /tmp";
  // An empty /tmp of its own, with the test's folder and the server's certificate put back.
  const std::string real = "/run/zelvon-tmp-" + std::to_string(getpid());
  std::string keep;
  for (const fs::path& kept : {root_, telemetry_test::Certificate().cert.parent_path()}) {
    const std::string below = kept.lexically_relative("/tmp").string();
    if (below.empty() || below.rfind("..", 0) == 0)
      continue;  // not hidden by the private /tmp
    keep += " && mkdir -p '" + kept.string() + "' && mount --bind '" + real + "/" + below + "' '" +
            kept.string() + "'";
  }
  const std::string script = "mkdir -p " + real + " && mount --bind /tmp " + real +
                             " && mount -t tmpfs tmpfs /tmp" + keep + " && exec \"$@\"";
  wrapper_ = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script, "sh"};
  TestServer server;
  const std::string missing = (root_ / "later").string();
  ASSERT_EQ(Run({"report|first|X(1)|0", "mkdir|" + missing, "report|second|X(2)|0"}, server.dsn(),
                "127.0.0.1:1", missing),
            0);
  fs::remove(real);  // the mount point, outside the probe's mount namespace
  fs::remove(real);  // the mount point, outside the probe's mount namespace
  const auto received = server.WaitFor(2);
  ASSERT_EQ(received.size(), 2u);
  std::set<std::string> messages;
  for (const auto& request : received)
    messages.insert(Payload(request)["message"]);
  EXPECT_EQ(messages, (std::set<std::string>{"first", "second"}));
}

// An empty DSN turns reporting off: nothing is sent and nothing is stored.
TEST_F(ProbeTest, EmptyDsnTurnsReportingOff) {
  ASSERT_EQ(Run({"report|m|X(1)|5", "trace"}, ""), 0);
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

// The release server takes hits, reports and traces, records them decoded in requests.jsonl
// and lists them on its page at "/", oldest first.
TEST_F(ProbeTest, ReleaseServerRecordsAndListsTelemetry) {
  release_server::Options options;
  options.dir = root_ / "server";
  release_server::ReleaseServer server(options);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  ca_ = server.cert_path().string();
  const std::string dsn = "https://0123456789abcdef0123456789abcdef@" + server.host() + "/5";
  ASSERT_EQ(Run({"event|installer-run|installer-type=online",
                 "report|Installer already running|Installer(129)|11", "trace"},
                dsn, server.host()),
            0);
  EXPECT_EQ(test_support::ReadFile(options.dir / "requests.jsonl")
                .find("0123456789abcdef0123456789abcdef"),
            std::string::npos);  // no key
  std::map<std::string, nlohmann::ordered_json> by_kind;
  for (const auto& record : test_support::RecordedRequests(options.dir)) {
    if (record.contains("kind"))
      by_kind[record["kind"]] = record;
  }
  ASSERT_EQ(by_kind.size(), 3u);
  EXPECT_EQ(by_kind["hit"]["params"]["serviceVariant"], "installer");
  EXPECT_EQ(by_kind["hit"]["event"]["action"], "installer-run");
  EXPECT_EQ(by_kind["report"]["project"], "5");
  EXPECT_EQ(by_kind["report"]["payload"]["message"], "Installer already running");
  EXPECT_EQ(by_kind["report"]["payload"]["tags"]["place"], "Installer(129)");
  EXPECT_EQ(by_kind["transaction"]["payload"]["spans"].size(), 2u);

  httplib::SSLClient client("127.0.0.1", server.port());
  client.set_ca_cert_path(ca_.c_str());
  client.enable_server_certificate_verification(true);
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  for (const char* text : {"installer-run", "Installer already running", "Installer(129)",
                           "online install", "extract browser", "internal_error"})
    EXPECT_NE(page->body.find(text), std::string::npos) << text;
  std::vector<std::string> times;
  for (std::size_t at = page->body.find("<tr><td>"); at != std::string::npos;
       at = page->body.find("<tr><td>", at + 1))
    times.push_back(page->body.substr(at + 8, 24));
  ASSERT_EQ(times.size(), 3u);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));

  // An envelope without a key is refused, as the service does.
  EXPECT_EQ(client.Post("/api/5/envelope/", "{}\n", "application/x-sentry-envelope")->status, 401);
}

// "installer-run" names the running file and carries partner and campaign only when the file
// name has them; the browser counts as installed only when its executable is there.
TEST_F(ProbeTest, InstallerRunWithAndWithoutIdentifiers) {
  struct Case {
    std::string file_name;
    std::string mode;
    std::vector<std::pair<std::string, std::string>> expected;  // between action and version
  };
  const Case cases[] = {
      {"Zelvon_1234_56",
       "silent",
       {{"campaignID", "56"},
        {"channel", "Stable"},
        {"installer-name", "Zelvon_1234_56"},
        {"installer-type", "online"},
        {"installer-zelnav-exists", "false"},
        {"partnerID", "1234"},
        {"silent-param", "true"}}},
      {"ZelvonSetup",
       "",
       {{"channel", "Stable"},
        {"installer-name", "ZelvonSetup"},
        {"installer-type", "online"},
        {"installer-zelnav-exists", "true"},
        {"silent-param", "false"}}},
  };
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  fs::create_directories(root_ / "data" / "Zelvon Software" / "Zelnav");
  for (const Case& c : cases) {
    if (c.mode.empty())
      std::ofstream(root_ / "data" / "Zelvon Software" / "Zelnav" / "Zelvon.exe") << "x";
    program_ = (root_ / c.file_name).string();
    fs::copy_file(std::string(ZELVON_BIN_DIR) + "/telemetry_probe", program_);
    TestServer server;
    ASSERT_EQ(
        Run({c.mode.empty() ? "installer-run" : "installer-run|" + c.mode}, "", server.host()), 0);
    const auto received = server.All();
    ASSERT_EQ(received.size(), 1u) << c.file_name;
    const auto event = nlohmann::ordered_json::parse(received[0].params.at(4).second);
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& [key, value] : event.items())
      members.emplace_back(key, value.get<std::string>());
    ASSERT_EQ(members.size(), c.expected.size() + 4) << c.file_name;
    EXPECT_EQ(members.front(), (std::pair<std::string, std::string>{"action", "installer-run"}));
    EXPECT_EQ(std::vector(members.begin() + 1, members.end() - 3), c.expected) << c.file_name;
  }
}

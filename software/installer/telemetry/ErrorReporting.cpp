#include "telemetry/ErrorReporting.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/fs/PrivateFiles.h"
#include "platform/fs/UserDirs.h"
#include "system/Config.h"
#include "system/PartnerIds.h"
#include "system/SystemInfo.h"
#include "telemetry/CrashHandler.h"
#include "telemetry/EventIds.h"
#include "telemetry/ReportClient.h"

namespace fs = std::filesystem;
using telemetry::Json;
using telemetry::ReportClient;

namespace {

std::mutex g_init_mutex;
std::atomic<bool> g_settled{false};  // scope filled, or off for good (no or invalid DSN)
// Started by the first report or trace, or earlier by SendPendingReports.
std::atomic<ReportClient*> g_client{nullptr};

// The scope every report and trace carries, computed once.
void FillScope(telemetry::ReportScope& scope) {
  const MonitorSize monitor = GetPrimaryMonitorSize();
  const double scale = GetDpiScale();
  const std::string arch = IsRunningUnderWow64() ? "x64" : "x86";
  const std::string device_type = IsLaptop() ? "Laptop" : "Desktop";
  const std::string display_name = GetLocaleText(LocaleItem::kEnglishDisplayName);
  scope.SetContext("device",
                   Json{{"screen_width_pixels", monitor.width},
                        {"screen_height_pixels", monitor.height},
                        {"screen_density", scale},
                        {"arch", arch},
                        {"memory_size", static_cast<double>(GetTotalPhysicalMemory())},
                        {"free_memory", static_cast<double>(GetAvailablePhysicalMemory())},
                        {"free_storage", static_cast<double>(GetFreeSpaceOnSystemDrive())},
                        {"device_type", device_type},
                        {"name", GetComputerNameText()}});
  scope.SetUser(Json{{"id", std::to_string(MachineHash())},
                     {"username", GetUserNameText()},
                     {"ip_address", "{{auto}}"}});
  scope.SetContext("culture", Json{{"locale", GetLocaleText(LocaleItem::kName)},
                                   {"display_name", display_name}});
  scope.SetTag("screen-resolution",
               std::to_string(monitor.width) + "x" + std::to_string(monitor.height));
  scope.SetTag("screen-scale", std::to_string(static_cast<int>(scale * 100)) + "%");
  scope.SetTag("os.arch", arch);
  scope.SetTag("device-type", device_type);
  scope.SetTag("locale", display_name);
  scope.SetTag("installer-mode", "online");
  scope.SetTag("installer-channel", "Stable");
  const std::string partner = GetPartnerId();
  if (!partner.empty())
    scope.SetTag("partnerID", partner);
  const std::string campaign = GetCampaignId();
  if (!campaign.empty())
    scope.SetTag("campaignID", campaign);
}

// The database: a private per-user folder in the temporary folder, so that the files (which
// hold user and machine names) are never readable by others nor reachable through a link.
// Empty when the temporary folder exists but the database cannot be made in it (full, or the
// name taken by someone else): the client then sends from memory. False without a temporary
// folder at all.
bool PrepareDatabase(fs::path& database) {
  std::error_code error;
  const fs::path temp = platform::fs::TempDir();
  if (!fs::is_directory(temp, error))
    return false;
  database = temp / ("zelvon-reports-" + std::to_string(::geteuid()));
  if (!platform::fs::MakePrivateFolder(database, error))
    database.clear();
  return true;
}

// Whether earlier runs left envelopes to send: a run folder in an existing database. Only
// reads; makes nothing.
bool HasPendingReports() {
  const fs::path database =
      platform::fs::TempDir() / ("zelvon-reports-" + std::to_string(::geteuid()));
  if (!platform::fs::IsPrivateFolder(database))
    return false;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(database, error)) {
    if (entry.path().extension() == ".run")
      return true;
  }
  return false;
}

// With g_init_mutex held: the client, started when there is none yet. Null when reporting is
// off (for good: `off` is set; or until a temporary folder exists).
ReportClient* StartClientLocked(bool& off) {
  if (ReportClient* client = g_client.load())
    return client;
  const Config& config = GetConfig();
  const std::optional<telemetry::Dsn> dsn = telemetry::ParseDsn(config.sentry_dsn);
  if (!dsn) {
    off = true;  // no DSN (or not a usable one): reporting is off for this process
    return nullptr;
  }
  fs::path database;
  if (!PrepareDatabase(database))
    return nullptr;
  ReportClient::Options options;
  options.dsn = *dsn;
  options.database = database;
  options.release = "installer@" + GetProductVersion();
  options.ca_bundle = config.ca_bundle;
  // Never destroyed: a report from a thread that outlives exit still finds a client (which
  // then only stores it for the next run).
  auto client = std::make_unique<ReportClient>(std::move(options));
  // Without a run folder the client still sends, from memory.
  (void)client->Start();
  g_client = client.release();
  std::atexit(&CloseErrorReporting);
  return g_client.load();
}

}  // namespace

void EnsureErrorReporting() {
  if (g_settled.load())
    return;
  try {
    std::lock_guard lock(g_init_mutex);
    if (g_settled.load())
      return;
    bool off = false;
    ReportClient* client = StartClientLocked(off);
    if (client == nullptr) {
      g_settled = off;  // no temporary folder: tried again on the next call
      return;
    }
    FillScope(client->Scope());
    if (!client->RunFolder().empty()) {
      telemetry::crash::Install(client->RunFolder());
      client->Scope().OnChanged(&telemetry::crash::PublishScope);
    }
    g_settled = true;
  } catch (...) {
    // Reporting stays off for this call; the caller never sees it.
  }
}

void SendPendingReports() {
  if (g_settled.load() || g_client.load() != nullptr)
    return;
  try {
    if (!HasPendingReports())
      return;
    std::lock_guard lock(g_init_mutex);
    bool off = false;
    StartClientLocked(off);
  } catch (...) {
    // Left for the next run; start-up never sees it.
  }
}

void ReportError(std::string_view message,
                 std::string_view place,
                 std::error_code error,
                 const ReportExtras& extras) {
  try {
    ReportClient* client = telemetry::ProcessReportClient();
    if (client == nullptr)
      return;
    Json event = {{"event_id", telemetry::NewEventId()},
                  {"timestamp", telemetry::FormatTimestamp(std::chrono::system_clock::now())},
                  {"platform", "native"},
                  {"message", std::string(message)}};
    Json extra = Json::object();
    client->Scope().SetTag("place", std::string(place));
    if (error.value() != 0) {
      client->Scope().SetTag("error-code", std::to_string(error.value()));
      extra["Error message"] = error.message();
    }
    for (const auto& [key, value] : extras)
      extra[key] = value;
    event["extra"] = std::move(extra);
    client->CaptureEvent(std::move(event));
    if (error.value() != 0)
      client->Scope().RemoveTag("error-code");
  } catch (...) {
    // A report that cannot be made is dropped; the caller never sees it.
  }
}

void CloseErrorReporting() {
  ReportClient* client = g_client.load();
  if (client != nullptr)
    client->Close(ReportClient::kFlushTimeout);
}

namespace telemetry {

ReportClient* ProcessReportClient() {
  EnsureErrorReporting();
  return g_client.load();
}

}  // namespace telemetry

#include "telemetry/ErrorReporting.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/fs/UserDirs.h"
#include "system/Config.h"
#include "system/PartnerIds.h"
#include "system/SystemInfo.h"
#include "telemetry/CrashHandler.h"
#include "telemetry/HitSender.h"
#include "telemetry/ReportClient.h"
#include "telemetry/Telemetry.h"
#include "telemetry/Trace.h"

namespace fs = std::filesystem;
using telemetry::Json;
using telemetry::ReportClient;

namespace {

std::mutex g_init_mutex;
std::atomic<bool> g_settled{false};  // started, or off for good (no or invalid DSN)
std::atomic<ReportClient*> g_client{nullptr};

// The scope every report and trace carries, computed once.
void FillScope(ReportClient& client) {
  const MonitorSize monitor = GetPrimaryMonitorSize();
  const double scale = GetDpiScale();
  const std::string arch = IsRunningUnderWow64() ? "x64" : "x86";
  const std::string device_type = IsLaptop() ? "Laptop" : "Desktop";
  const std::string display_name = GetLocaleText(LocaleItem::kEnglishDisplayName);
  client.SetContext("device", Json{{"screen_width_pixels", monitor.width},
                                   {"screen_height_pixels", monitor.height},
                                   {"screen_density", scale},
                                   {"arch", arch},
                                   {"memory_size", static_cast<double>(GetTotalPhysicalMemory())},
                                   {"free_memory", static_cast<double>(GetAvailablePhysicalMemory())},
                                   {"free_storage", static_cast<double>(GetFreeSpaceOnSystemDrive())},
                                   {"device_type", device_type},
                                   {"name", GetComputerNameText()}});
  client.SetUser(Json{{"id", std::to_string(MachineHash())},
                      {"username", GetUserNameText()},
                      {"ip_address", "{{auto}}"}});
  client.SetContext("culture", Json{{"locale", GetLocaleText(LocaleItem::kName)},
                                    {"display_name", display_name}});
  client.SetTag("screen-resolution",
                std::to_string(monitor.width) + "x" + std::to_string(monitor.height));
  client.SetTag("screen-scale", std::to_string(static_cast<int>(scale * 100)) + "%");
  client.SetTag("os.arch", arch);
  client.SetTag("device-type", device_type);
  client.SetTag("locale", display_name);
  client.SetTag("installer-mode", "online");
  client.SetTag("installer-channel", "Stable");
  const std::string partner = GetPartnerId();
  if (!partner.empty()) client.SetTag("partnerID", partner);
  const std::string campaign = GetCampaignId();
  if (!campaign.empty()) client.SetTag("campaignID", campaign);
}

// The database: a private per-user folder in the temporary folder, so that the files (which
// hold user and machine names) are never readable by others nor reachable through a link.
bool PrepareDatabase(fs::path& database) {
  std::error_code error;
  const fs::path temp = platform::fs::TempDir();
  if (!fs::is_directory(temp, error)) return false;
  database = temp / ("zelvon-reports-" + std::to_string(::geteuid()));
  return !ReportClient::PreparePrivateFolder(database);
}

}  // namespace

void EnsureErrorReporting() {
  if (g_settled.load()) return;
  try {
    std::lock_guard lock(g_init_mutex);
    if (g_settled.load()) return;
    const Config& config = GetConfig();
    const std::optional<telemetry::Dsn> dsn = telemetry::ParseDsn(config.sentry_dsn);
    if (!dsn) {
      g_settled = true;  // no DSN (or not a usable one): reporting is off for this process
      return;
    }
    fs::path database;
    // No usable temporary folder: off for this call, tried again on the next one.
    if (!PrepareDatabase(database)) return;
    ReportClient::Options options;
    options.dsn = *dsn;
    options.database = database;
    options.release = "installer@" + GetProductVersion();
    options.ca_bundle = config.ca_bundle;
    // Never destroyed: a report from a thread that outlives exit still finds a client (which
    // then only stores it for the next run).
    auto client = std::make_unique<ReportClient>(std::move(options));
    if (client->Start()) return;
    FillScope(*client);
    telemetry::crash::Install(client->RunFolder());
    client->OnScopeChanged(&telemetry::crash::PublishScope);
    g_client = client.release();
    std::atexit(&CloseErrorReporting);
    g_settled = true;
  } catch (...) {
    // Reporting stays off for this call; the caller never sees it.
  }
}

void ReportError(std::string_view message, std::string_view place, std::error_code error,
                 const ReportExtras& extras) {
  try {
    EnsureErrorReporting();
    ReportClient* client = g_client.load();
    if (client == nullptr) return;
    Json event = {{"event_id", telemetry::NewEventId()},
                  {"timestamp", telemetry::FormatTimestamp(std::chrono::system_clock::now())},
                  {"platform", "native"},
                  {"message", std::string(message)}};
    Json extra = Json::object();
    client->SetTag("place", std::string(place));
    if (error.value() != 0) {
      client->SetTag("error-code", std::to_string(error.value()));
      extra["Error message"] = error.message();
    }
    for (const auto& [key, value] : extras) extra[key] = value;
    event["extra"] = std::move(extra);
    client->CaptureEvent(std::move(event));
    if (error.value() != 0) client->RemoveTag("error-code");
  } catch (...) {
    // A report that cannot be made is dropped; the caller never sees it.
  }
}

TransactionHandle StartInstallTrace(std::string_view name, std::string_view operation) {
  try {
    EnsureErrorReporting();
    ReportClient* client = g_client.load();
    if (client == nullptr) return nullptr;
    return telemetry::StartTransaction(*client, name, operation);
  } catch (...) {
    return nullptr;
  }
}

void CloseErrorReporting() {
  ReportClient* client = g_client.load();
  if (client != nullptr) client->Close(ReportClient::kFlushTimeout);
}

void ShutdownTelemetry() {
  telemetry::CloseGlobalHitSender();
  CloseErrorReporting();
}

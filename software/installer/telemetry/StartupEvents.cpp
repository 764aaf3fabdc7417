#include "telemetry/StartupEvents.h"

#include <string>

#include "system/InstallLocation.h"
#include "system/PartnerIds.h"

EventParams InstallerRunParams(std::string_view installer_name,
                               bool browser_exists,
                               bool silent,
                               std::string_view partner_id,
                               std::string_view campaign_id) {
  EventParams params = {
      {"installer-name", std::string(installer_name)},
      {"installer-zelnav-exists", browser_exists ? "true" : "false"},
      {"installer-type", "online"},
      {"channel", "Stable"},
      {"silent-param", silent ? "true" : "false"},
  };
  if (!partner_id.empty())
    params["partnerID"] = std::string(partner_id);
  if (!campaign_id.empty())
    params["campaignID"] = std::string(campaign_id);
  return params;
}

bool SendInstallerRunEvent(bool silent) {
  try {
    const std::string name = GetOwnExecutableName();
    return SendAnalyticsEvent("installer-run", InstallerRunParams(name, BrowserExeExists(), silent,
                                                                  PartnerIdFromFileName(name),
                                                                  CampaignIdFromFileName(name)));
  } catch (...) {
    return false;  // telemetry never fails start-up
  }
}

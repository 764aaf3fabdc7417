#pragma once

#include <string_view>

#include "telemetry/Analytics.h"

// The parameters of "installer-run": installer-name, installer-zelnav-exists, installer-type
// "online", channel "Stable", silent-param; partnerID and campaignID only when not empty.
EventParams InstallerRunParams(std::string_view installer_name,
                               bool browser_exists,
                               bool silent,
                               std::string_view partner_id,
                               std::string_view campaign_id);

// Sends "installer-run" for this process: its own file name, whether the browser is already
// installed (a failed check counts as not installed), the run mode and the identifiers that
// the file name carries.
bool SendInstallerRunEvent(bool silent);

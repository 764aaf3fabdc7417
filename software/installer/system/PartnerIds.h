#pragma once

#include <string>
#include <string_view>

// Partner and campaign identifiers carried by the installer's own file name, for example
// Zelvon_1234_56 -> partner 1234, campaign 56. Worked out anew on every call; may be empty.
std::string GetPartnerId();
std::string GetCampaignId();

// The same rules on a given file name (with or without extension).
std::string PartnerIdFromFileName(std::string_view file_name);
std::string CampaignIdFromFileName(std::string_view file_name);

// File name of the running executable (from /proc/self/exe).
std::string GetOwnExecutableName();

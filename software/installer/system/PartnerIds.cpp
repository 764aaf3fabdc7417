#include "system/PartnerIds.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

std::string_view Stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string LeadingDigits(std::string_view candidate) {
  std::size_t n = 0;
  while (n < candidate.size() && candidate[n] >= '0' && candidate[n] <= '9')
    ++n;
  return std::string(candidate.substr(0, n));
}

}  // namespace

std::string PartnerIdFromFileName(std::string_view file_name) {
  const std::string_view stem = Stem(file_name);
  const auto underscores = std::count(stem.begin(), stem.end(), '_');
  const std::size_t first = stem.find('_');
  if (underscores == 1)
    return LeadingDigits(stem.substr(first + 1));
  if (underscores == 2) {
    const std::size_t last = stem.rfind('_');
    return LeadingDigits(stem.substr(first + 1, last - first - 1));
  }
  return {};
}

std::string CampaignIdFromFileName(std::string_view file_name) {
  const std::string_view stem = Stem(file_name);
  if (const std::size_t pair = stem.rfind("__"); pair != std::string_view::npos)
    return LeadingDigits(stem.substr(pair + 2));
  if (std::count(stem.begin(), stem.end(), '_') == 2)
    return LeadingDigits(stem.substr(stem.rfind('_') + 1));
  return {};
}

std::string GetOwnExecutableName() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.filename().string();
}

std::string GetPartnerId() {
  return PartnerIdFromFileName(GetOwnExecutableName());
}

std::string GetCampaignId() {
  return CampaignIdFromFileName(GetOwnExecutableName());
}

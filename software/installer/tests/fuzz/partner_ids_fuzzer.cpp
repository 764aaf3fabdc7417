// Partner and campaign identifiers from any file name: plain decimal digits, never more than
// the name holds, and the same again when a name without a dot gains an extension.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "system/PartnerIds.h"

namespace {

bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string partner = PartnerIdFromFileName(name);
  const std::string campaign = CampaignIdFromFileName(name);
  FUZZ_CHECK(AllDigits(partner) && partner.size() < size + 1);
  FUZZ_CHECK(AllDigits(campaign) && campaign.size() < size + 1);
  FUZZ_CHECK(partner.empty() || name.find(partner) != std::string_view::npos);
  FUZZ_CHECK(campaign.empty() || name.find(campaign) != std::string_view::npos);
  // Only the last extension is cut: giving a name without one an extension changes nothing.
  if (name.find('.') != std::string_view::npos)
    return 0;
  const std::string with_extension = std::string(name) + ".exe";
  FUZZ_CHECK(PartnerIdFromFileName(with_extension) == partner);
  FUZZ_CHECK(CampaignIdFromFileName(with_extension) == campaign);
  return 0;
}

// The error-report DSN parser on any text: what it accepts gives an envelope URL whose host is
// the DSN's host (no user part, nothing that ends the authority early) and an auth header
// without control characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "telemetry/Dsn.h"

namespace {

bool HasControl(std::string_view text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto dsn = telemetry::ParseDsn(text);
  if (!dsn)
    return 0;
  FUZZ_CHECK(!dsn->public_key.empty() && !dsn->host.empty() && !dsn->project_id.empty());
  FUZZ_CHECK(dsn->host.find_first_of("/@?#\\ ") == std::string::npos);
  const std::string url = dsn->EnvelopeUrl();
  FUZZ_CHECK(url.rfind("https://" + dsn->host + "/", 0) == 0);
  FUZZ_CHECK(!HasControl(url));
  FUZZ_CHECK(!HasControl(dsn->AuthHeader("zelvon-installer/1.0.0")));
  return 0;
}

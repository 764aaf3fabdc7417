// The release manifest reader on any body: it never fails, a package always comes with a
// well-formed hash or none, and the values are taken from the text, never made up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "engine/Manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const PackageLocation location = PackageLocationFromManifest(body);
  FUZZ_CHECK(location.sha512.empty() || IsWellFormedSha512(location.sha512));
  if (location.url.empty()) {
    FUZZ_CHECK(location.sha512.empty() && location.size == 0);
  }
  // Scalars are never longer than the text they come from (escapes only shorten).
  FUZZ_CHECK(location.url.size() <= body.size());
  if (body.find("url") == std::string_view::npos && body.find("path") == std::string_view::npos &&
      body.find('\\') == std::string_view::npos) {
    FUZZ_CHECK(location.url.empty());
  }
  // The same text always gives the same package.
  const PackageLocation again = PackageLocationFromManifest(body);
  FUZZ_CHECK(again.url == location.url && again.sha512 == location.sha512 &&
             again.size == location.size);
  return 0;
}

// The release manifest reader on any body: the package URL and the hash are each a piece of
// one line of the body, found only when a "url" key is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "engine/Manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const PackageLocation location = PackageLocationFromManifest(body);
  for (const std::string& value : {location.url, location.sha512}) {
    FUZZ_CHECK(value.find('\n') == std::string::npos);
    FUZZ_CHECK(value.empty() || body.find(value) != std::string_view::npos);
  }
  if (body.find("url:") == std::string_view::npos) {
    FUZZ_CHECK(location.url.empty() && location.sha512.empty() && location.size == 0);
  }
  return 0;
}

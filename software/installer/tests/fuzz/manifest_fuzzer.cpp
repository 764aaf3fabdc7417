// The release manifest reader on any body: the package URL is one line taken right after the
// first "url: ", and the hash, when found, is one trimmed line of the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "engine/Manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string url = PackageUrlFromManifest(body);
  const std::string sha512 = PackageSha512FromManifest(body);
  FUZZ_CHECK(url.find('\n') == std::string::npos);
  const std::size_t key = body.find("url: ");
  if (key == std::string_view::npos) {
    FUZZ_CHECK(url.empty() && sha512.empty());
  } else {
    FUZZ_CHECK(body.substr(key + 5, url.size()) == url);
  }
  FUZZ_CHECK(sha512.find('\n') == std::string::npos);
  FUZZ_CHECK(sha512.empty() || body.find(sha512) != std::string_view::npos);
  return 0;
}

#include "engine/Manifest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "system/SystemInfo.h"

namespace {

using namespace engine_test;
using release_server::Fault;

// The request names the fixed channel, platform and architecture and the OS version, unencoded.
TEST(ManifestTest, RequestUrlCarriesTheFixedQuery) {
  EXPECT_EQ(ManifestRequestUrl("update.example:8443", "6.1.12"),
            "https://update.example:8443/updater/v2/update/Stable/Stable.yml"
            "?platform=win32&platformArch=x64&platformVer=6.1.12");
  EXPECT_EQ(
      ManifestRequestUrl("h", ""),
      "https://h/updater/v2/update/Stable/Stable.yml?platform=win32&platformArch=x64&platformVer=");
}

// The package is the first item of the top-level "files" (else the top-level "path" and
// "sha512"), read as YAML: text that only looks like a key elsewhere never counts, valid YAML
// of any layout does, and a hash that is not 64 bytes in base64 is dropped.
TEST(ManifestTest, PackageIsTheFirstFilesEntry) {
  const std::string h = std::string(86, 'A') + "==";
  const std::string g = std::string(86, 'B') + "==";
  const std::string entry =
      "files:\n  - url: https://a/b.exe\n    sha512: " + h + "\n    size: 3\n";
  struct Row {
    const char* name;
    std::string body;
    std::string url;
    std::string sha512;
    std::uint64_t size;
  };
  const Row rows[] = {
      {"the service's own",
       "version: 1.0.0\n" + entry + "path: b.exe\nsha512: " + g + "\nreleaseDate: '2026-01-01'\n",
       "https://a/b.exe", h, 3},
      {"windows line ends",
       "files:\r\n  - url: https://a/b.exe\r\n    sha512: " + h + "\r\n    size: 3\r\n",
       "https://a/b.exe", h, 3},
      {"carriage returns only",
       "files:\r  - url: https://a/b.exe\r    sha512: " + h + "\r    size: 3\r", "https://a/b.exe",
       h, 3},
      {"byte-order mark", "\xEF\xBB\xBF" + entry, "https://a/b.exe", h, 3},
      {"tab after the colon",
       "files:\n  - url:\thttps://a/b.exe\n    sha512:\t" + h + "\n    size:\t3\n",
       "https://a/b.exe", h, 3},
      {"flow mapping", "files: [{url: https://a/b.exe, sha512: " + h + ", size: 3}]",
       "https://a/b.exe", h, 3},
      {"quoted values", "files:\n  - url: 'https://a/b.exe'\n    sha512: \"" + h + "\"\n",
       "https://a/b.exe", h, 0},
      {"keys before the url", "files:\n  - size: 9\n    sha512: " + h + "\n    url: u\n", "u", h,
       9},
      {"top-level path", "path: https://a/p.exe\nsha512: " + h + "\n", "https://a/p.exe", h, 0},
      {"later items ignored", entry + "  - url: https://evil/x.exe\n", "https://a/b.exe", h, 3},
      {"url in a block scalar", "releaseNotes: |\n  url: https://evil/x.exe\n" + entry,
       "https://a/b.exe", h, 3},
      {"url in a quoted multi-line string",
       "releaseNotes: \"see\n  url: https://evil/x.exe\"\n" + entry, "https://a/b.exe", h, 3},
      {"url in a nested mapping above files",
       "extra:\n  url: https://evil/x.exe\n  sha512: " + g + "\n" + entry, "https://a/b.exe", h, 3},
      {"url in a comment", "# url: https://evil/x.exe\n" + entry, "https://a/b.exe", h, 3},
      {"url nested in the entry", "files:\n  - extra:\n      url: https://evil/x.exe\n", "", "", 0},
      {"only a url outside files", "releaseNotes: |\n  url: https://evil/x.exe\n", "", "", 0},
      {"top-level url is no package", "url: https://evil/x.exe\nsha512: " + h + "\n", "", "", 0},
      {"empty sha512", "files:\n  - url: https://a/b.exe\n    sha512: ''\n", "https://a/b.exe", "",
       0},
      {"no sha512", "files:\n  - url: https://a/b.exe\n", "https://a/b.exe", "", 0},
      {"short sha512", "files:\n  - url: u\n    sha512: AAAA==\n", "u", "", 0},
      {"hex sha512", "files:\n  - url: u\n    sha512: " + std::string(128, 'a') + "\n", "u", "", 0},
      {"sha512 not base64", "files:\n  - url: u\n    sha512: " + std::string(85, 'A') + "!==\n",
       "u", "", 0},
      {"sha512 of another level", "files:\n  - url: u\nsha512: " + h + "\n", "u", "", 0},
      {"size that is no number", "files:\n  - url: u\n    sha512: " + h + "\n    size: 12k\n", "u",
       h, 0},
      {"duplicate url", "files:\n  - url: https://a/b.exe\n    url: https://evil/x.exe\n", "", "",
       0},
      {"duplicate files", entry + "files:\n  - url: https://evil/x.exe\n", "", "", 0},
      {"files not a list", "files:\n  url: https://evil/x.exe\n", "", "", 0},
      {"second document", entry + "---\n" + entry, "", "", 0},
      {"not yaml", "files: [\n  - url: https://a/b.exe\n", "", "", 0},
      {"flow nesting of a hundred thousand", entry + "x: " + std::string(100000, '['), "", "", 0},
      {"invalid utf-8", "files:\n  - url: https://a/\xFF.exe\n", "", "", 0},
      {"empty", "", "", "", 0},
      {"upper case key", "files:\n  - URL: https://a\n", "", "", 0},
  };
  for (const auto& row : rows) {
    const PackageLocation location = PackageLocationFromManifest(row.body);
    EXPECT_EQ(location.url, row.url) << row.name;
    EXPECT_EQ(location.sha512, row.sha512) << row.name;
    EXPECT_EQ(location.size, row.size) << row.name;
  }
}

// The manifest comes from the configured update host with the OS version in the query, and
// names the package and its hash.
TEST(ManifestTest, FetchesTheManifestOfTheConfiguredHost) {
  auto& server = ConfiguredServer();
  const PackageLocation location = GetPackageLocation();
  EXPECT_EQ(location.url, server.package_url());
  EXPECT_EQ(location.sha512, server.package_sha512());
  EXPECT_EQ(location.size, std::filesystem::file_size(server.options().package));
  const auto requests = server.RequestsTo("/updater/v2/update/Stable/Stable.yml");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "platform=win32&platformArch=x64&platformVer=" + GetOsVersionText());
}

// Any failure of the manifest gives an empty location.
TEST(ManifestTest, FailuresGiveAnEmptyUrl) {
  auto& server = ConfiguredServer();
  for (const Fault fault : {Fault::kManifest404, Fault::kManifestWithoutUrl}) {
    server.SetFaults({fault});
    EXPECT_EQ(GetPackageUrl(), "") << release_server::FaultName(fault);
  }
  server.SetFaults({});
}

}  // namespace

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "engine/Manifest.h"
#include "system/SystemInfo.h"

namespace {

using namespace engine_test;
using release_server::Fault;

// The request names the fixed channel, platform and architecture and the OS version, unencoded.
TEST(ManifestTest, RequestUrlCarriesTheFixedQuery) {
  EXPECT_EQ(ManifestRequestUrl("update.example:8443", "6.1.12"),
            "https://update.example:8443/updater/v2/update/Stable/Stable.yml"
            "?platform=win32&platformArch=x64&platformVer=6.1.12");
  EXPECT_EQ(ManifestRequestUrl("h", ""),
            "https://h/updater/v2/update/Stable/Stable.yml?platform=win32&platformArch=x64&platformVer=");
}

// The package URL is the rest of the line after the first "url: ", byte for byte.
TEST(ManifestTest, PackageUrlIsTheFirstUrlLine) {
  struct Row {
    const char* name;
    std::string body;
    std::string expected;
  };
  const Row rows[] = {
      {"list item", "version: 1\nfiles:\n  - url: https://a/b.exe\n    size: 3\n", "https://a/b.exe"},
      {"windows line ends", "files:\r\n  - url: https://a/b.exe\r\n", "https://a/b.exe\r"},
      {"trailing blanks stay", "url: https://a  \n", "https://a  "},
      {"no blank after the colon", "url:https://a\n", ""},
      {"earlier comment wins", "# see url: https://old\nurl: https://new\n", "https://old"},
      {"inside another value", "note: the url: x\nurl: https://new\n", "x"},
      {"last line without line feed", "a: 1\nurl: https://a/b", "https://a/b"},
      {"exactly the key", "url: ", ""},
      {"shorter than the key", "url:", ""},
      {"empty", "", ""},
      {"upper case key", "URL: https://a\n", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(PackageUrlFromManifest(row.body), row.expected) << row.name;
  }
}

// The hash is the package entry's own sha512, never one from another entry or a comment.
TEST(ManifestTest, Sha512BelongsToThePackageEntry) {
  struct Row {
    const char* name;
    std::string body;
    std::string expected;
  };
  const Row rows[] = {
      {"list item", "files:\n  - url: u\n    sha512: AAA==\n    size: 3\npath: p\nsha512: BBB==\n", "AAA=="},
      {"key after size", "files:\n  - url: u\n    size: 3\n    sha512: 'AAA=='\r\n", "AAA=="},
      {"entry without hash", "files:\n  - url: u\n    size: 3\npath: p\nsha512: BBB==\n", ""},
      {"next entry's hash", "files:\n  - url: u\n  - url: v\n    sha512: CCC==\n", ""},
      {"top-level mapping", "url: u\nsize: 1\nsha512: DDD==\n", "DDD=="},
      {"url in a comment", "# url: u\nsha512: EEE==\n", ""},
      {"nested deeper", "files:\n  - url: u\n    extra:\n      sha512: FFF==\n    sha512: GGG==\n", "GGG=="},
      {"no url", "sha512: HHH==\n", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(PackageSha512FromManifest(row.body), row.expected) << row.name;
  }
}

// The manifest comes from the configured update host with the OS version in the query, and
// names the package and its hash.
TEST(ManifestTest, FetchesTheManifestOfTheConfiguredHost) {
  auto& server = ConfiguredServer();
  const PackageLocation location = GetPackageLocation();
  EXPECT_EQ(location.url, server.package_url());
  EXPECT_EQ(location.sha512, server.package_sha512());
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

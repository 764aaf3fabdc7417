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

// The package URL is the value of the first "url" key, never text inside a comment or inside
// another key's value; line ends of either kind, blanks and quotes are not part of it.
TEST(ManifestTest, PackageUrlIsTheFirstUrlKey) {
  struct Row {
    const char* name;
    std::string body;
    std::string expected;
  };
  const Row rows[] = {
      {"list item", "version: 1\nfiles:\n  - url: https://a/b.exe\n    size: 3\n",
       "https://a/b.exe"},
      {"windows line ends", "files:\r\n  - url: https://a/b.exe\r\n    size: 3\r\n",
       "https://a/b.exe"},
      {"trailing blanks and quotes", "url: 'https://a'  \n", "https://a"},
      {"no blank after the colon", "url:https://a\n", ""},
      {"comment above the entry", "# see url: https://old\nurl: https://new\n", "https://new"},
      {"indented comment", "files:\n  # - url: https://old\n  - url: https://new\n", "https://new"},
      {"inside another value", "note: the url: x\nurl: https://new\n", "https://new"},
      {"last line without line feed", "a: 1\nurl: https://a/b", "https://a/b"},
      {"exactly the key", "url: ", ""},
      {"empty", "", ""},
      {"upper case key", "URL: https://a\n", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(PackageLocationFromManifest(row.body).url, row.expected) << row.name;
  }
}

// The hash and the size are the package entry's own, never those of another entry, of the top
// level or of a comment.
TEST(ManifestTest, HashAndSizeBelongToThePackageEntry) {
  struct Row {
    const char* name;
    std::string body;
    std::string sha512;
    std::uint64_t size;
  };
  const Row rows[] = {
      {"list item", "files:\n  - url: u\n    sha512: AAA==\n    size: 3\npath: p\nsha512: BBB==\n",
       "AAA==", 3},
      {"windows line ends", "files:\r\n  - url: u\r\n    size: 7\r\n    sha512: 'AAA=='\r\n",
       "AAA==", 7},
      {"keys before the url", "files:\n  - size: 9\n    sha512: AAA==\n    url: u\n", "AAA==", 9},
      {"entry without hash", "files:\n  - url: u\n    size: 3\npath: p\nsha512: BBB==\n", "", 3},
      {"next entry's keys", "files:\n  - url: u\n  - url: v\n    sha512: CCC==\n    size: 4\n", "",
       0},
      {"previous entry's keys", "files:\n  - sha512: CCC==\n  - size: 5\n    url: u\n", "", 5},
      {"top-level mapping", "url: u\nsize: 1\nsha512: DDD==\n", "DDD==", 1},
      {"url in a comment", "# url: u\nsha512: EEE==\n", "", 0},
      {"nested deeper", "files:\n  - url: u\n    extra:\n      sha512: FFF==\n    sha512: GGG==\n",
       "GGG==", 0},
      {"size that is no number", "url: u\nsize: 12k\n", "", 0},
  };
  for (const auto& row : rows) {
    const PackageLocation location = PackageLocationFromManifest(row.body);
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

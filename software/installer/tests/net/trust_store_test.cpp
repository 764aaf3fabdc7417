#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/net/TrustStore.h"

namespace {

namespace fs = std::filesystem;
using platform::net::FindTrustLocations;
using platform::net::kSystemCaBundles;

// A fake root folder that removes itself.
class FakeRoot {
 public:
  FakeRoot() {
    std::string pattern = (fs::temp_directory_path() / "trust-store-XXXXXX").string();
    root_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~FakeRoot() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const std::string& path() const { return root_; }
  std::string Under(std::string_view path) const { return root_ + std::string(path); }
  void Write(std::string_view path, std::string_view text) const {
    fs::create_directories(fs::path(Under(path)).parent_path());
    std::ofstream(Under(path)) << text;
  }

 private:
  std::string root_;
};

// Each layout's bundle is found, in the order of the table, until none is left; then libcurl's
// defaults stay.
TEST(TrustStoreTest, FirstExistingBundleOfTheUsualLayouts) {
  FakeRoot root;
  ASSERT_FALSE(root.path().empty());
  for (std::string_view bundle : kSystemCaBundles)
    root.Write(bundle, "-----BEGIN CERTIFICATE-----\n");
  for (std::string_view bundle : kSystemCaBundles) {
    const auto trust = FindTrustLocations("", root.path());
    EXPECT_EQ(trust.ca_file, root.Under(bundle));
    EXPECT_EQ(trust.ca_folder, "");
    EXPECT_TRUE(trust.bundle_only);
    fs::remove(root.Under(bundle));
  }
  const auto none = FindTrustLocations("", root.path());
  EXPECT_EQ(none.ca_file, "");
  EXPECT_EQ(none.ca_folder, "");
  EXPECT_FALSE(none.bundle_only);
}

// An empty file or a folder in a bundle's place is passed over.
TEST(TrustStoreTest, UnusableBundlesArePassedOver) {
  FakeRoot root;
  ASSERT_FALSE(root.path().empty());
  root.Write(kSystemCaBundles[0], "");
  fs::create_directories(root.Under(kSystemCaBundles[1]));
  root.Write(kSystemCaBundles[3], "-----BEGIN CERTIFICATE-----\n");
  EXPECT_EQ(FindTrustLocations("", root.path()).ca_file, root.Under(kSystemCaBundles[3]));
}

// A configured CA file wins over every bundle, even when it is missing (the transfer then
// fails instead of trusting something else); the system's hashed folder joins it when present.
TEST(TrustStoreTest, ConfiguredFileComesFirst) {
  FakeRoot root;
  ASSERT_FALSE(root.path().empty());
  root.Write(kSystemCaBundles[0], "-----BEGIN CERTIFICATE-----\n");
  const auto without_folder = FindTrustLocations("/missing/test-ca.pem", root.path() + "/none");
  EXPECT_EQ(without_folder.ca_file, "/missing/test-ca.pem");
  EXPECT_EQ(without_folder.ca_folder, "");
  const auto with_folder = FindTrustLocations("/missing/test-ca.pem", root.path());
  EXPECT_EQ(with_folder.ca_file, "/missing/test-ca.pem");
  EXPECT_EQ(with_folder.ca_folder, root.Under("/etc/ssl/certs"));
  EXPECT_FALSE(with_folder.bundle_only);
}

}  // namespace

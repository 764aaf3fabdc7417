#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/Favorites.h"
#include "support/Files.h"
#include "support/TempRoot.h"

namespace shell_test {

namespace fs = std::filesystem;

using test_support::ReadFile;
using test_support::WriteFile;

inline const fs::path kCinnamonSchema = "/usr/share/glib-2.0/schemas/org.cinnamon.gschema.xml";

// A private desktop per test: HOME, the XDG folders and the temporary folder under one root,
// the desktop named by Desktop(), and GNOME's and Cinnamon's favourites in GSettings' memory
// backend with schemas compiled for the test (GNOME's key, Cinnamon's real schema), so the
// real desktop's settings are never touched. Both lists start as kSeed.
class ShellTest : public ::testing::Test {
 protected:
  static inline const std::vector<std::string> kSeed = {"org.gnome.Nautilus.desktop",
                                                        "Zelvon-nwjs.desktop"};

  // XDG_CURRENT_DESKTOP for the test.
  virtual std::string Desktop() const { return "GNOME"; }

  static void SetUpTestSuite() {
    setenv("GSETTINGS_BACKEND", "memory", 1);  // before the first GSettings object exists
    schema_dir_ = fs::temp_directory_path() / ("shell_test_schemas_" + std::to_string(getpid()));
    empty_schema_dir_ = schema_dir_.string() + "_empty";
    fs::create_directories(schema_dir_);
    fs::create_directories(empty_schema_dir_);
    fs::copy_file(fs::path(ZELVON_TEST_DATA) / "gsettings" / "org.gnome.shell.gschema.xml",
                  schema_dir_ / "org.gnome.shell.gschema.xml");
    // Cinnamon's own schema, as the desktop installs it.
    fs::copy_file(kCinnamonSchema, schema_dir_ / "org.cinnamon.gschema.xml");
    ASSERT_EQ(std::system(("glib-compile-schemas '" + schema_dir_.string() + "'").c_str()), 0);
    ASSERT_EQ(std::system(("glib-compile-schemas '" + empty_schema_dir_.string() + "'").c_str()),
              0);
  }
  static void TearDownTestSuite() {
    fs::remove_all(schema_dir_);
    fs::remove_all(empty_schema_dir_);
  }

  void SetUp() override {
    for (const char* dir : {"home/Desktop", "data", "config", "tmp"})
      fs::create_directories(root_ / dir);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    platform::shell::UseSchemaDirForTesting(schema_dir_);
    for (const char* desktop : {"GNOME", "X-Cinnamon"}) {
      setenv("XDG_CURRENT_DESKTOP", desktop, 1);
      ASSERT_TRUE(platform::shell::ReplaceFavoritesForTesting(kSeed)) << desktop;
    }
    setenv("XDG_CURRENT_DESKTOP", Desktop().c_str(), 1);
  }
  void TearDown() override {
    platform::shell::UseSchemaDirForTesting({});
    unsetenv("TMPDIR");
    unsetenv("XDG_CURRENT_DESKTOP");
  }

  std::vector<std::string> Favorites() {
    return platform::shell::ReadFavorites().value_or(std::vector<std::string>{"<no schema>"});
  }
  // The favourites of `desktop` (an XDG_CURRENT_DESKTOP value), the test's desktop unchanged.
  std::vector<std::string> FavoritesOf(const std::string& desktop) {
    setenv("XDG_CURRENT_DESKTOP", desktop.c_str(), 1);
    std::vector<std::string> list = Favorites();
    setenv("XDG_CURRENT_DESKTOP", Desktop().c_str(), 1);
    return list;
  }

  // The temporary folder holds nothing (the temporary shortcuts were removed).
  void ExpectTemporaryFolderEmpty() {
    for (const auto& entry : fs::directory_iterator(root_ / "tmp"))
      ADD_FAILURE() << entry.path();
  }

  static inline fs::path schema_dir_;
  static inline fs::path empty_schema_dir_;
  test_support::TempRoot temp_{"shell_test_"};
  const fs::path root_ = temp_.path();
};

}  // namespace shell_test

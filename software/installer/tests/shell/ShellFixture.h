#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/shell/Favorites.h"
#include "support/Files.h"

namespace shell_test {

namespace fs = std::filesystem;

using test_support::ReadFile;

// A private desktop per test: HOME, the XDG folders and the temporary folder under one root,
// and the favourites in GSettings' memory backend with a schema compiled for the test, so the
// real desktop's settings are never touched.
class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("GSETTINGS_BACKEND", "memory", 1);  // before the first GSettings object exists
    schema_dir_ = fs::temp_directory_path() / ("shell_test_schemas_" + std::to_string(getpid()));
    empty_schema_dir_ = schema_dir_.string() + "_empty";
    fs::create_directories(schema_dir_);
    fs::create_directories(empty_schema_dir_);
    fs::copy_file(fs::path(ZELVON_TEST_DATA) / "gsettings" / "org.gnome.shell.gschema.xml",
                  schema_dir_ / "org.gnome.shell.gschema.xml");
    ASSERT_EQ(std::system(("glib-compile-schemas '" + schema_dir_.string() + "'").c_str()), 0);
    ASSERT_EQ(std::system(("glib-compile-schemas '" + empty_schema_dir_.string() + "'").c_str()),
              0);
  }
  static void TearDownTestSuite() {
    fs::remove_all(schema_dir_);
    fs::remove_all(empty_schema_dir_);
  }

  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("shell_test_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* dir : {"home/Desktop", "data", "config", "tmp"})
      fs::create_directories(root_ / dir);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    platform::shell::UseSchemaDirForTesting(schema_dir_);
    ASSERT_TRUE(platform::shell::ReplaceFavoritesForTesting(
        {"org.gnome.Nautilus.desktop", "Zelvon-nwjs.desktop"}));
  }
  void TearDown() override {
    platform::shell::UseSchemaDirForTesting({});
    unsetenv("TMPDIR");
    fs::remove_all(root_);
  }

  std::vector<std::string> Favorites() {
    return platform::shell::ReadFavorites().value_or(std::vector<std::string>{"<no schema>"});
  }

  // The temporary folder holds nothing (the temporary shortcuts were removed).
  void ExpectTemporaryFolderEmpty() {
    for (const auto& entry : fs::directory_iterator(root_ / "tmp"))
      ADD_FAILURE() << entry.path();
  }

  static inline fs::path schema_dir_;
  static inline fs::path empty_schema_dir_;
  fs::path root_;
};

}  // namespace shell_test

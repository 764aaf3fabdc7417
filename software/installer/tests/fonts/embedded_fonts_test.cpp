#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/PrivateFiles.h"
#include "platform/gfx/Bitmap.h"
#include "support/Pixels.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;

// What a minimal desktop has: DejaVu, and no Liberation or Arial faces.
constexpr char kDejaVu[] = "/usr/share/fonts/truetype/dejavu";
constexpr char kSystemLiberation[] = "/usr/share/fonts/truetype/liberation2/";
constexpr char kMemoryFile[] = "/proc/self/fd/";

// The font configurations a run can start from.
enum class Fonts {
  kSystem,     // this machine's fonts and rules (Liberation installed, Arial aliased to it)
  kBare,       // DejaVu only, no rules at all
  kNoAliases,  // DejaVu only, with the distribution's rules (which alias Arial to faces it lacks)
};

const char* Name(Fonts fonts) {
  switch (fonts) {
    case Fonts::kSystem:
      return "system";
    case Fonts::kBare:
      return "bare";
    case Fonts::kNoAliases:
      return "no-aliases";
  }
  return "";
}

struct Output {
  int status = -1;
  std::string out;
};

// Runs `argv` with the inherited environment minus fontconfig's and the user folders' variables,
// plus `set`; returns its exit status and standard output.
Output RunWith(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name.starts_with("FONTCONFIG_") || name.starts_with("XDG_") || name == "HOME" ||
        set.contains(name)) {
      continue;
    }
    env.push_back(entry);
  }
  for (const auto& [name, value] : set)
    env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& arg : args)
    argp.push_back(arg.data());
  argp.push_back(nullptr);

  Output output;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    return output;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    output.out.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    output.status = WEXITSTATUS(status);
  }
  return output;
}

// The probe's lines by their first two fields ("text title", "face Arial"), each with the rest.
std::map<std::string, std::vector<std::string>> Lines(const std::string& out) {
  std::map<std::string, std::vector<std::string>> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, '\t');)
      fields.push_back(field);
    if (fields.size() < 3)
      continue;
    lines[fields[0] + " " + fields[1]] = {fields.begin() + 2, fields.end()};
  }
  return lines;
}

class EmbeddedFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stdfs::is_directory(kDejaVu))
      GTEST_SKIP() << kDejaVu << " is missing";
    std::error_code error;
    dir_ = platform::fs::MakeUniquePrivateFolder(stdfs::temp_directory_path(), "fonts-", error);
    ASSERT_FALSE(dir_.empty()) << error.message();
    stdfs::create_directories(dir_ / "home", error);
    ASSERT_FALSE(error) << error.message();
    WriteConfig(Fonts::kBare, "");
    WriteConfig(Fonts::kNoAliases, "<include ignore_missing=\"yes\">/etc/fonts/conf.d</include>");
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty())
      stdfs::remove_all(dir_, ignored);
  }

  // A configuration with the DejaVu faces only and an empty cache folder of its own.
  void WriteConfig(Fonts fonts, const std::string& rules) {
    std::ofstream(ConfigFile(fonts))
        << "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
           "<fontconfig>\n<dir>"
        << kDejaVu << "</dir>\n<cachedir>"
        << (dir_ / (std::string("cache-") + Name(fonts))).string() << "</cachedir>\n"
        << rules << "\n</fontconfig>\n";
  }
  stdfs::path ConfigFile(Fonts fonts) const { return dir_ / (std::string(Name(fonts)) + ".conf"); }

  // The environment of a run: a home folder of its own (no user fonts or rules) and the
  // configuration chosen.
  std::map<std::string, std::string> Environment(Fonts fonts) const {
    const stdfs::path home = dir_ / "home";
    std::map<std::string, std::string> env = {{"HOME", home},
                                              {"XDG_CONFIG_HOME", home / ".config"},
                                              {"XDG_CACHE_HOME", home / ".cache"},
                                              {"XDG_DATA_HOME", home / ".local/share"}};
    if (fonts != Fonts::kSystem)
      env["FONTCONFIG_FILE"] = ConfigFile(fonts);
    return env;
  }

  // The probe's lines for one run: "embedded" adds the installer's faces, "system" does not.
  std::map<std::string, std::vector<std::string>> Probe(const char* mode, Fonts fonts) {
    const Output run = RunWith({ZELVON_FONT_PROBE, mode}, Environment(fonts));
    EXPECT_EQ(run.status, 0) << mode << " " << Name(fonts);
    return Lines(run.out);
  }

  stdfs::path dir_;
};

// The probe's texts: the first screen's lines and one long line with every advance width.
constexpr const char* kTexts[] = {"title",   "consent", "licence-link", "cancel",
                                  "install", "status",  "pangram"};

// With the installer's faces, "Arial" (regular and bold) resolves to them under every
// configuration, even one without any Liberation face or alias rule, and every text of the first
// screen measures exactly as with the Liberation faces installed on this machine. The system's
// other faces stay available.
TEST_F(EmbeddedFontsTest, FirstScreenMeasuresAsWithInstalledFaces) {
  const auto reference = Probe("system", Fonts::kSystem);
  ASSERT_EQ(reference.at("face Arial").at(0), "Liberation Sans")
      << "this machine should alias Arial to its Liberation faces (fonts-liberation2)";
  ASSERT_TRUE(reference.at("face Arial").at(1).starts_with(kSystemLiberation));

  for (const Fonts fonts : {Fonts::kSystem, Fonts::kBare, Fonts::kNoAliases}) {
    SCOPED_TRACE(Name(fonts));
    const auto run = Probe("embedded", fonts);
    ASSERT_EQ(run.at("added embedded").at(0), "yes");
    for (const char* text : kTexts) {
      const std::string key = std::string("text ") + text;
      ASSERT_TRUE(run.contains(key)) << key;
      EXPECT_EQ(run.at(key), reference.at(key)) << key;
    }
    const auto& regular = run.at("face Arial");
    const auto& bold = run.at("face Arial bold");
    EXPECT_EQ(regular.at(0), "Liberation Sans");
    EXPECT_EQ(bold.at(0), "Liberation Sans");
    EXPECT_TRUE(regular.at(1).starts_with(kMemoryFile)) << regular.at(1);
    EXPECT_TRUE(bold.at(1).starts_with(kMemoryFile)) << bold.at(1);
    EXPECT_NE(regular.at(1), bold.at(1));
    EXPECT_EQ(run.at("face DejaVu Sans").at(0), "DejaVu Sans");
    EXPECT_TRUE(run.at("face DejaVu Sans").at(1).starts_with(kDejaVu));
  }
}

// Without them, a desktop that lacks the Liberation faces draws "Arial" in a wider face: the
// title no longer fits its line and every width changes. This is what the test above guards.
TEST_F(EmbeddedFontsTest, WithoutTheFacesTheFirstScreenChanges) {
  const auto reference = Probe("embedded", Fonts::kSystem);
  for (const Fonts fonts : {Fonts::kBare, Fonts::kNoAliases}) {
    SCOPED_TRACE(Name(fonts));
    const auto run = Probe("system", fonts);
    EXPECT_TRUE(run.at("face Arial").at(1).starts_with(kDejaVu)) << run.at("face Arial").at(1);
    for (const char* text : {"title", "consent", "pangram"}) {
      const std::string key = std::string("text ") + text;
      EXPECT_NE(run.at(key), reference.at(key)) << key;
    }
    // Field 2 is the width of the unwrapped line: the title is wider than its 275-pixel box.
    EXPECT_GT(std::stof(run.at("text title").at(2)), 275);
    EXPECT_LT(std::stof(reference.at("text title").at(2)), 275);
  }
}

// Faces that are not whole fonts are refused as a set and leave "Arial" to the desktop, as if
// none had been offered: no face of the set is ever drawn.
TEST_F(EmbeddedFontsTest, DamagedFacesChangeNothing) {
  for (const Fonts fonts : {Fonts::kSystem, Fonts::kBare, Fonts::kNoAliases}) {
    SCOPED_TRACE(Name(fonts));
    const auto damaged = Probe("damaged", fonts);
    const auto untouched = Probe("system", fonts);
    EXPECT_EQ(damaged.at("added damaged").at(0), "no");
    for (const char* face : {"face Arial", "face Arial bold"}) {
      EXPECT_EQ(damaged.at(face), untouched.at(face)) << face;
    }
    for (const char* text : kTexts) {
      const std::string key = std::string("text ") + text;
      EXPECT_EQ(damaged.at(key), untouched.at(key)) << key;
    }
  }
}

// The gallery draws the first screen, the texts, the buttons, a message box and the install
// screen pixel for pixel the same with and without installed Liberation faces.
TEST_F(EmbeddedFontsTest, GalleryIsTheSameWithoutInstalledFaces) {
  auto render = [&](Fonts fonts) {
    const stdfs::path out = dir_ / (std::string("gallery-") + Name(fonts));
    const Output run =
        RunWith({ZELVON_UI_GALLERY, "--out", out, "--dpi", "96"}, Environment(fonts));
    EXPECT_EQ(run.status, 0) << Name(fonts);
    return out / "96";
  };
  const stdfs::path reference = render(Fonts::kSystem);
  const stdfs::path bare = render(Fonts::kBare);
  for (const char* name :
       {"screen-initial", "screen-install-50", "texts", "buttons", "msgbox-download"}) {
    SCOPED_TRACE(name);
    const auto expected = test_support::LoadPng(reference / (std::string(name) + ".png"));
    const auto actual = test_support::LoadPng(bare / (std::string(name) + ".png"));
    ASSERT_TRUE(expected && actual);
    ASSERT_EQ(actual->width(), expected->width());
    ASSERT_EQ(actual->height(), expected->height());
    EXPECT_EQ(test_support::DifferingPixels(*expected, *actual), 0);
  }
}

}  // namespace

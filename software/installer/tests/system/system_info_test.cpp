#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "system/CommandLine.h"
#include "system/Config.h"
#include "system/SystemInfo.h"

// The machine id is FNV-1a over the MAC text; no adapter hashes the empty text.
TEST(SystemInfo, MachineHashIsFnv1aOfTheMacText) {
  EXPECT_EQ(Fnv1a(""), 2166136261u);
  EXPECT_EQ(Fnv1a("a"), 0xE40C292Cu);
  EXPECT_EQ(Fnv1a("00-1A-2B-3C-4D-5E"), Fnv1a(std::string("00-1A-2B-3C-4D-5E")));
  EXPECT_EQ(MachineHash(), Fnv1a(GetMacAddressText()));
}

// Uppercase pairs joined by dashes, nothing around them.
TEST(SystemInfo, MacTextFormat) {
  const std::uint8_t address[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  EXPECT_EQ(FormatMacAddress(address, 6), "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(FormatMacAddress(address, 1), "00");
  EXPECT_EQ(FormatMacAddress(address, 0), "");
  const std::string mac = GetMacAddressText();
  if (!mac.empty()) {
    EXPECT_TRUE(std::regex_match(mac, std::regex("[0-9A-F]{2}(-[0-9A-F]{2})*")));
  }
}

// The queries answer with plausible values on a real machine.
TEST(SystemInfo, QueriesAnswer) {
  EXPECT_TRUE(std::regex_match(GetOsVersionText(), std::regex(R"(\d+\.\d+(\.\d+)?)")));
  EXPECT_FALSE(GetProductVersion().empty());
  EXPECT_GT(GetTotalPhysicalMemory(), 0u);
  EXPECT_LE(GetAvailablePhysicalMemory(), GetTotalPhysicalMemory());
  EXPECT_GT(GetFreeSpaceOnSystemDrive(), 0u);
  EXPECT_FALSE(GetComputerNameText().empty());
  EXPECT_FALSE(GetUserNameText().empty());
}

// Locale names from the POSIX environment, and their English display names.
TEST(SystemInfo, LocaleTexts) {
  EXPECT_EQ(PosixLocaleToBcp47("cs_CZ.UTF-8"), "cs-CZ");
  EXPECT_EQ(PosixLocaleToBcp47("de_AT@euro"), "de-AT");
  EXPECT_EQ(PosixLocaleToBcp47("C.UTF-8"), "");
  EXPECT_EQ(PosixLocaleToBcp47("POSIX"), "");
  EXPECT_EQ(PosixLocaleToBcp47(""), "");

  setenv("LC_ALL", "cs_CZ.UTF-8", 1);
  EXPECT_EQ(GetLocaleText(LocaleItem::kName), "cs-CZ");
  EXPECT_EQ(GetLocaleText(LocaleItem::kEnglishDisplayName), "Czech (Czechia)");
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(GetLocaleText(LocaleItem::kName), "");
  EXPECT_EQ(GetLocaleText(LocaleItem::kEnglishDisplayName), "");
  unsetenv("LC_ALL");
}

// Without a display the monitor is 0 x 0.
TEST(SystemInfo, NoDisplayMeansNoMonitor) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  const MonitorSize size = GetPrimaryMonitorSize();
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 0);
  if (display != nullptr)
    setenv("DISPLAY", saved.c_str(), 1);
}

// Each host and the DSN come from the build unless the environment overrides them.
TEST(Config, EnvironmentOverridesDefaults) {
  const Config defaults = LoadConfig([](const char*) -> const char* { return nullptr; });
  EXPECT_NE(defaults.update_host.find(".example"), std::string::npos);
  EXPECT_NE(defaults.license_host.find(".example"), std::string::npos);
  EXPECT_NE(defaults.analytics_host.find(".example"), std::string::npos);
  EXPECT_NE(defaults.sentry_dsn.find(".example"), std::string::npos);
  EXPECT_EQ(defaults.ca_bundle, "");

  const Config overridden = LoadConfig([](const char* name) -> const char* {
    const std::string key = name;
    if (key == "ZELVON_UPDATE_HOST")
      return "127.0.0.1:8443";
    if (key == "ZELVON_SENTRY_DSN")
      return "";
    if (key == "ZELVON_CA_BUNDLE")
      return "/tmp/cert.pem";
    return nullptr;
  });
  EXPECT_EQ(overridden.update_host, "127.0.0.1:8443");
  EXPECT_EQ(overridden.sentry_dsn, "");  // empty turns reporting off; it is not the default
  EXPECT_EQ(overridden.ca_bundle, "/tmp/cert.pem");
  EXPECT_EQ(overridden.license_host, defaults.license_host);
}

// Splitting gives back what quoting put in, with the usual backslash and quote rules.
TEST(CommandLine, SplitsAndQuotes) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(SplitCommandLine(R"("C:\a b\x.exe" --flag "two words")"),
            (Args{R"(C:\a b\x.exe)", "--flag", "two words"}));
  EXPECT_EQ(SplitCommandLine(R"(/p/x a\\b "c\"d" e\\\"f "g\\" h)"),
            (Args{"/p/x", R"(a\\b)", R"(c"d)", R"(e\"f)", R"(g\)", "h"}));
  EXPECT_EQ(SplitCommandLine("x   \t a  "), (Args{"x", "a"}));
  EXPECT_EQ(SplitCommandLine(R"(x "" "a""b")"), (Args{"x", "", R"(a"b)"}));
  EXPECT_EQ(SplitCommandLine(""), Args{});

  const Args round = {"/opt/my app/bin", "plain", "with space",        R"(q"uote)",
                      R"(tail\)",        "",      R"(\\server\share\)"};
  EXPECT_EQ(SplitCommandLine(JoinCommandLine(round)), round);
}

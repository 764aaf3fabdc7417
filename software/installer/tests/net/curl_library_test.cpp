#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/net/AsyncRequests.h"
#include "platform/net/CurlLibrary.h"
#include "platform/net/HttpDownload.h"

namespace {

using platform::net::Curl;
using platform::net::CurlLoadError;
using platform::net::kCurlLibraries;
using platform::net::LoadCurl;

bool Installed(std::string_view name) {
  void* library = dlopen(std::string(name).c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library != nullptr)
    dlclose(library);
  return library != nullptr;
}

// Why a flavour loaded alone is not usable through the table; empty when it is.
std::string FlavourProblem(std::string_view name) {
  std::string error;
  const std::vector<std::string> names = {std::string(name)};
  const auto curl = LoadCurl(names, error);
  if (curl == nullptr)
    return "not loaded: " + error;
  if (!error.empty() || curl->library != name)
    return "wrong library or error: " + error;
  const curl_version_info_data* info = curl->version_info(CURLVERSION_NOW);
  if (info == nullptr || info->version_num < 0x074400u || info->ssl_version == nullptr)
    return "no usable version information";
  if (curl->gnutls != std::string_view(info->ssl_version).starts_with("GnuTLS"))
    return "TLS flavour misread";
  CURL* easy = curl->easy_init();
  if (easy == nullptr)
    return "no easy handle";
  const bool set = curl->easy_setopt(easy, CURLOPT_URL, "https://127.0.0.1/") == CURLE_OK;
  curl->easy_cleanup(easy);
  return set ? std::string() : "option not set";
}

// Each flavour present on this machine loads on its own, complete, and answers through the
// table; the process's table comes from the first. Each flavour in a child of its own: two TLS
// libraries in one process are not what a user's installer ever holds.
TEST(CurlLibraryTest, LoadsEveryFlavourPresent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int present = 0;
  for (std::string_view name : kCurlLibraries) {
    if (!Installed(name))
      continue;
    SCOPED_TRACE(name);
    ++present;
    EXPECT_EXIT(
        {
          const std::string problem = FlavourProblem(name);
          fprintf(stderr, "%s", problem.c_str());
          _exit(problem.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
  if (present == 0)
    GTEST_SKIP() << "no libcurl installed";
  ASSERT_NE(Curl(), nullptr) << CurlLoadError();
  EXPECT_EQ(CurlLoadError(), "");
  EXPECT_TRUE(Installed(Curl()->library));
}

// A library that is missing, or that opens without libcurl's functions, is passed over and
// named in the reason.
TEST(CurlLibraryTest, UnusableLibrariesAreNamed) {
  std::string error;
  const std::vector<std::string> names = {"libzelvon-missing.so.9", "libz.so.1"};
  EXPECT_EQ(LoadCurl(names, error), nullptr);
  EXPECT_NE(error.find("libzelvon-missing.so.9"), std::string::npos) << error;
  EXPECT_NE(error.find("libz.so.1: no function curl_global_init"), std::string::npos) << error;
  EXPECT_EQ(LoadCurl({}, error), nullptr);
  EXPECT_NE(error, "");
}

class Refuse final : public platform::net::ResponseSink {
 public:
  bool OnResponse(const platform::net::ResponseHead&) override { return false; }
  bool OnBody(std::span<const std::uint8_t>) override { return false; }
};

// Without any libcurl a download fails before anything is sent, with the code for a transfer
// that could not be set up, and requests cannot be made; nothing crashes. In a child process:
// the table is loaded once per process.
TEST(CurlLibraryDeathTest, WithoutLibcurlTransfersFailCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv(platform::net::kCurlLibrariesKnob, "libzelvon-missing.so.9", 1);
        if (Curl() != nullptr || CurlLoadError().find("libzelvon-missing") == std::string::npos)
          _exit(2);
        Refuse sink;
        const auto result = platform::net::Get("https://127.0.0.1:9/x", {}, sink);
        if (!result.not_started || result.transfer_error != 12001 || result.responded ||
            result.unreached)
          _exit(3);
        platform::net::AsyncRequests requests;
        platform::net::AsyncRequest request;
        request.url = "https://127.0.0.1:9/x";
        if (requests.Create(request) != 0)
          _exit(4);
        requests.Shutdown();
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ReleaseServer.h"

namespace {

// The release server's request log is one JSON object per line that gives back every text as
// sent: quotes, control characters and UTF-8 survive, a body that is not UTF-8 is kept in
// base64, and credentials never reach the file.
TEST(RequestLogTest, OneParsableLinePerRequest) {
  release_server::LoggedRequest request;
  request.method = "POST";
  request.path = "/api/2/envelope/";
  request.query = "a=\"1\"\\&b=\t\x01";
  request.headers = {{"X-Sentry-Auth", "Sentry sentry_key=0123456789abcdef"},
                     {"User-Agent", "Installer \xC5\xBE"}};
  for (const std::string& body :
       {std::string("{\"m\":\"P\xC5\x99\xC3\xAD\\n\"}\n"), std::string("\xFF\xFE\x00z", 4)}) {
    request.body = body;
    const std::string line = release_server::ToJsonLine(request);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos);
    const auto record = nlohmann::json::parse(line);
    EXPECT_EQ(record["query"], request.query);
    EXPECT_EQ(record["headers"]["User-Agent"], "Installer \xC5\xBE");
    EXPECT_EQ(record["headers"]["X-Sentry-Auth"], "(redacted)");
    const bool utf8 = body[0] == '{';
    ASSERT_EQ(record.contains("body"), utf8);
    if (utf8) {
      EXPECT_EQ(record["body"], body);
    } else {
      EXPECT_EQ(record["body_base64"], "//4Aeg==");
    }
  }
}

}  // namespace

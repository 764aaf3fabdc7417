#include <gtest/gtest.h>

#include <string>

#include "telemetry/Dsn.h"

// DSNs that are no URL are refused instead of turned into an envelope URL: control characters
// or blanks anywhere, and a second '@' that would make the host a user part and send the
// reports elsewhere (found by fuzzing).
TEST(DsnHostileTest, RefusesControlCharactersAndASecondUserPart) {
  const std::string bad[] = {
      std::string("https://key@127.0.0.1:8443/pre\x06"
                  "fix/42"),
      std::string("https://key@127.0.0.1:8443/pre\x7f"
                  "fix/42"),
      std::string("https://key@127.0.0.1\t:8443/42"),
      std::string("https://key@127.0.0.1:8443/a b/42"),
      std::string("https://key@user@127.0.0.1:8443/42"),
      std::string("https://key@127.0.0.1:8443/pre\r\nX: y/42"),
  };
  for (const std::string& text : bad)
    EXPECT_FALSE(telemetry::ParseDsn(text)) << text;
  // A path prefix and a port stay fine.
  const auto good = telemetry::ParseDsn("https://key@127.0.0.1:8443/prefix/42");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->EnvelopeUrl(), "https://127.0.0.1:8443/prefix/api/42/envelope/");
}

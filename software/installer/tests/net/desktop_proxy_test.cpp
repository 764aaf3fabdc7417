#include <gtest/gtest.h>

#include <string>

#include "platform/net/DesktopProxy.h"

namespace {

// GIO's answers as libcurl takes them: SOCKS 5 resolves the name at the proxy as GIO does,
// credentials stay, and "direct://" or a scheme libcurl has no use for gives none.
TEST(DesktopProxyTest, GioAnswersAsLibcurlTakesThem) {
  struct Case {
    const char* gio;
    const char* curl;
  };
  const Case cases[] = {
      {"direct://", ""},
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"http://user:secret@proxy.example:3128", "http://user:secret@proxy.example:3128"},
      {"https://proxy.example:443", "https://proxy.example:443"},
      {"socks5://proxy.example:1080", "socks5h://proxy.example:1080"},
      {"socks://proxy.example:1080", "socks5h://proxy.example:1080"},
      {"socks4a://proxy.example:1080", "socks4a://proxy.example:1080"},
      {"socks4://proxy.example:1080", "socks4://proxy.example:1080"},
      {"ftp://proxy.example:21", ""},
      {"http://", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::net::ProxyForCurl(c.gio), c.curl) << c.gio;
}

}  // namespace

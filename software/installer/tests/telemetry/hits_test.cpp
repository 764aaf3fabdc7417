#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestServer.h"
#include "telemetry/HitSender.h"
#include "telemetry/HitTarget.h"

using namespace telemetry;
using telemetry_test::TestServer;

namespace {

const EventCommon kCommon{"1.2.3", "6.1.0", "64bit"};

}  // namespace

// Members come in the fixed order with the caller's parameters sorted by key between them.
TEST(EventJson, MemberOrderAndEmptyValues) {
  struct Case {
    std::string action;
    EventParams params;
    EventCommon common;
    std::string expected;
  };
  const Case cases[] = {
      {"installer-licence-click",
       {},
       kCommon,
       R"({"action":"installer-licence-click","installer-version":"1.2.3",)"
       R"("installer-OS-version":"6.1.0","installer-OS-arch":"64bit"})"},
      {"installer-installButton-click",
       {{"source", "license"}, {"set default", "true"}, {"import-data", "false"}},
       kCommon,
       R"({"action":"installer-installButton-click","import-data":"false","set default":"true",)"
       R"("source":"license","installer-version":"1.2.3","installer-OS-version":"6.1.0",)"
       R"("installer-OS-arch":"64bit"})"},
      {"a",
       {{"ab", "2"}, {"a", "1"}},
       {"", "", "32bit"},
       R"({"action":"a","a":"1","ab":"2","installer-version":"","installer-OS-version":"",)"
       R"("installer-OS-arch":"32bit"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BuildEventJson(c.action, c.params, c.common), c.expected);
}

// A file name with a quote, a backslash, a control character or bytes that are not UTF-8
// still gives JSON that parses back to the same text (invalid bytes become U+FFFD).
TEST(EventJson, EscapesWhatJsonRequires) {
  const std::string name = "Zel\"von\\_12\t\x01.exe";
  const std::string json = BuildEventJson("installer-run", {{"installer-name", name}}, kCommon);
  const auto parsed = nlohmann::json::parse(json);
  EXPECT_EQ(parsed["installer-name"], name);
  EXPECT_NE(json.find(R"("installer-name":"Zel\"von\\_12\t\u0001.exe")"), std::string::npos)
      << json;
  const auto latin1 = nlohmann::json::parse(BuildEventJson("x",
                                                           {{"installer-name",
                                                             "Prohl\xED\xBE"
                                                             "e\xC5\xBE"
                                                             "e.exe"}},
                                                           kCommon));
  EXPECT_EQ(latin1["installer-name"],
            "Prohl\xEF\xBF\xBD\xEF\xBF\xBD"
            "e\xC5\xBE"
            "e.exe");
}

// The eight parameters come in wire order; r is the C runtime's first output after seeding
// with the second, so two hits in one second share it.
TEST(HitParams, OrderAndValues) {
  const HitParams params = BuildHitParams("{}", 1700000000123, 2166136261u);
  const HitParams expected = {{"serviceVariant", "installer"},
                              {"lsid", "1700000000123"},
                              {"r", std::to_string(FirstRandAfterSeed(1700000000))},
                              {"a", "event"},
                              {"d", "{}"},
                              {"s", "ziradazav"},
                              {"id", "1"},
                              {"h", "2166136261"}};
  EXPECT_EQ(params, expected);
  EXPECT_EQ(FirstRandAfterSeed(1), 41);  // the well-known first value after srand(1)
  EXPECT_EQ(BuildHitParams("{}", 1700000000999, 1)[2], params[2]);
  for (std::uint32_t seed : {0u, 12345u, 4294967295u}) {
    EXPECT_GE(FirstRandAfterSeed(seed), 0);
    EXPECT_LE(FirstRandAfterSeed(seed), 32767);
  }
}

// Characters a URL does not allow in a query value are percent-encoded; names stay readable.
TEST(HitTarget, PercentEncodesValues) {
  EXPECT_EQ(PercentEncode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(PercentEncode("{\"a\":\"b c\"}&=%/\xC5\xBE"),
            "%7B%22a%22%3A%22b%20c%22%7D%26%3D%25%2F%C5%BE");
  EXPECT_EQ(BuildHitTarget({{"a", "x y"}, {"d", "{}"}}), "hit/?a=x%20y&d=%7B%7D");
  EXPECT_EQ(BuildHitTarget({}), "hit/?");
}

// A hit reaches the collector as a GET of the exact target, and the sender drains.
TEST(HitSender, SendsTheTargetAndDrains) {
  TestServer server;
  HitSender sender(server.host(), telemetry_test::Certificate().cert.string());
  const std::string json = BuildEventJson("installer-run", {{"channel", "Stable"}}, kCommon);
  const std::string target = BuildHitTarget(BuildHitParams(json, 1700000000123, 7));
  ASSERT_TRUE(sender.Send(target));
  const auto received = server.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].target, "/" + target);
  EXPECT_EQ(received[0].headers.at("user-agent"), "Mozilla/5.0");
  std::vector<std::string> names;
  for (const auto& [name, value] : received[0].params)
    names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"serviceVariant", "lsid", "r", "a", "d", "s", "id", "h"}));
  EXPECT_EQ(received[0].params[4].second, json);
  EXPECT_TRUE(sender.Close());
  EXPECT_EQ(sender.PendingCount(), 0u);
  EXPECT_FALSE(sender.Send(target));  // closed
}

// With a collector that never answers, the exit wait ends after exactly 1500 ms of its clock
// (a hand-driven clock here), reports the hit as outstanding and aborts it.
TEST(HitSender, ExitWaitIsBoundedWhenTheCollectorHangs) {
  telemetry_test::SilentListener silent;
  HitSender sender(silent.host(), telemetry_test::Certificate().cert.string());
  HitSender::Clock::time_point fake{};
  std::chrono::nanoseconds waited{0};
  sender.SetClockForTesting([&] { return fake; },
                            [&](auto&, auto&, HitSender::Clock::duration budget) {
                              fake += budget;
                              waited += budget;
                            });
  ASSERT_TRUE(sender.Send("hit/?a=event"));
  EXPECT_EQ(sender.PendingCount(), 1u);
  EXPECT_FALSE(sender.Close());
  EXPECT_EQ(waited, std::chrono::milliseconds(1500));
}

// A collector that refuses the connection completes the hit at once: nothing to wait for.
TEST(HitSender, RefusedConnectionCompletes) {
  HitSender sender("127.0.0.1:" + std::to_string(telemetry_test::ClosedPort()), "");
  ASSERT_TRUE(sender.Send("hit/?a=event"));
  EXPECT_TRUE(sender.Close(std::chrono::milliseconds(20000)));
}

// Only https targets are made; a host that makes no valid URL fails the send, not the caller.
TEST(HitSender, BadHostFailsTheSend) {
  HitSender sender("bad host/\x01", "");
  EXPECT_FALSE(sender.Send("hit/?a=b"));
}

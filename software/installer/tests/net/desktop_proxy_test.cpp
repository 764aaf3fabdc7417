#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/DesktopProxy.h"

namespace {

// A desktop resolver that answers "http://127.0.0.1:9" once released: until then it hangs, as
// a PAC script or its server can. GIO runs it on its own worker, as it runs libproxy.
struct HangingResolver {
  std::mutex mutex;
  std::condition_variable changed;
  int asked = 0;
  bool released = false;

  gchar** Lookup() {
    std::unique_lock lock(mutex);
    ++asked;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    const gchar* const answer[] = {"http://127.0.0.1:9", nullptr};
    return g_strdupv(const_cast<gchar**>(answer));
  }
  void WaitUntilAsked(int times) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return asked >= times; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};
HangingResolver g_hanging;

struct TestResolver {
  GObject parent_instance;
};
struct TestResolverClass {
  GObjectClass parent_class;
};

void LookupInThread(GTask* task, gpointer, gpointer, GCancellable*) {
  g_task_return_pointer(task, g_hanging.Lookup(), reinterpret_cast<GDestroyNotify>(g_strfreev));
}

void InitResolver(GProxyResolverInterface* iface) {
  iface->is_supported = [](GProxyResolver*) -> gboolean { return TRUE; };
  iface->lookup = [](GProxyResolver*, const gchar*, GCancellable*, GError**) {
    return g_hanging.Lookup();
  };
  iface->lookup_async = [](GProxyResolver* resolver, const gchar*, GCancellable* cancellable,
                           GAsyncReadyCallback done, gpointer data) {
    GTask* task = g_task_new(resolver, cancellable, done, data);
    g_task_run_in_thread(task, &LookupInThread);
    g_object_unref(task);
  };
  iface->lookup_finish = [](GProxyResolver*, GAsyncResult* result, GError** error) {
    return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
  };
}

G_DEFINE_TYPE_WITH_CODE(TestResolver,
                        test_resolver,
                        G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER, InitResolver))
void test_resolver_class_init(TestResolverClass*) {}
void test_resolver_init(TestResolver*) {}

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

// A desktop whose proxy lookup hangs delays a transfer by the lookup limit at most, and not at
// all once the transfer is stopped: the environment's proxy then applies. A lookup that answers
// is taken.
TEST(DesktopProxyTest, AHangingLookupIsGivenUpOnAtItsLimitOrItsStop) {
  g_io_extension_point_register(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
  g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, test_resolver_get_type(),
                                 "zelvon-test-hanging", 10000);
  ASSERT_STREQ(G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default()), "TestResolver");
  const std::string url = "https://downloads.example/package.exe";

  platform::net::SetProxyLookupLimitForTesting(std::chrono::milliseconds(200));
  EXPECT_EQ(platform::net::DesktopProxyFor(url), "");
  g_hanging.WaitUntilAsked(1);

  platform::net::SetProxyLookupLimitForTesting(std::chrono::hours(1));
  std::string stopped = "not returned";
  std::jthread transfer(
      [&](std::stop_token stop) { stopped = platform::net::DesktopProxyFor(url, stop); });
  g_hanging.WaitUntilAsked(2);
  transfer.request_stop();
  transfer.join();  // a lookup that ignored the stop would hang here
  EXPECT_EQ(stopped, "");

  g_hanging.Release();
  EXPECT_EQ(platform::net::DesktopProxyFor(url), "http://127.0.0.1:9");
}

}  // namespace

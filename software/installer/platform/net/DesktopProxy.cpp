#include "platform/net/DesktopProxy.h"

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/libs/DesktopLibraries.h"

namespace platform::net {

std::string ProxyForCurl(std::string_view gio_proxy) {
  struct Scheme {
    std::string_view gio;
    std::string_view curl;
  };
  static constexpr Scheme kSchemes[] = {
      {"http://", "http://"},     {"https://", "https://"},     {"socks5://", "socks5h://"},
      {"socks://", "socks5h://"}, {"socks4a://", "socks4a://"}, {"socks4://", "socks4://"},
  };
  for (const Scheme& scheme : kSchemes) {
    if (gio_proxy.size() > scheme.gio.size() &&
        gio_proxy.substr(0, scheme.gio.size()) == scheme.gio)
      return std::string(scheme.curl) + std::string(gio_proxy.substr(scheme.gio.size()));
  }
  return {};
}

namespace {

std::atomic<std::chrono::milliseconds::rep> g_limit_ms{kProxyLookupLimit.count()};

// What the waiter and GIO's completion share; the completion may come after the waiter has
// given up, so each holds a reference.
struct Lookup {
  std::mutex mutex;
  bool done = false;
  std::string answer;
};

void OnLookedUp(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Lookup>> lookup(static_cast<std::shared_ptr<Lookup>*>(data));
  GError* error = nullptr;
  std::unique_ptr<gchar*, decltype(&g_strfreev)> proxies(
      g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error), &g_strfreev);
  g_clear_error(&error);
  std::lock_guard lock((*lookup)->mutex);
  // The first is the one preferred; a list with nothing usable first goes direct.
  if (proxies && proxies.get()[0] != nullptr)
    (*lookup)->answer = ProxyForCurl(proxies.get()[0]);
  (*lookup)->done = true;
}

gboolean KeepTicking(gpointer) {
  return G_SOURCE_CONTINUE;
}

}  // namespace

void SetProxyLookupLimitForTesting(std::chrono::milliseconds limit) {
  g_limit_ms = limit.count();
}

std::string DesktopProxyFor(const std::string& url, std::stop_token stop) {
  // Never the reason the desktop's libraries load: a run that does without them (the uninstall
  // modes, a report sent before they load) has the environment's proxy only.
  if (!platform::libs::DesktopLibrariesLoaded())
    return {};
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // GIO's, never freed
  if (resolver == nullptr || g_strcmp0(G_OBJECT_TYPE_NAME(resolver), "GDummyProxyResolver") == 0)
    return {};

  // The answer comes on a context of this call's own, which this thread turns until it is in,
  // the limit is reached or the stop comes (a tick every 20 ms looks at both).
  GMainContext* context = g_main_context_new();
  GCancellable* cancellable = g_cancellable_new();
  auto lookup = std::make_shared<Lookup>();
  g_main_context_push_thread_default(context);
  g_proxy_resolver_lookup_async(resolver, url.c_str(), cancellable, &OnLookedUp,
                                new std::shared_ptr<Lookup>(lookup));
  GSource* tick = g_timeout_source_new(20);
  g_source_set_callback(tick, &KeepTicking, nullptr, nullptr);
  g_source_attach(tick, context);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(g_limit_ms.load());
  std::string answer;
  for (;;) {
    {
      std::lock_guard lock(lookup->mutex);
      if (lookup->done) {
        answer = lookup->answer;
        break;
      }
    }
    if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline)
      break;
    g_main_context_iteration(context, TRUE);
  }
  g_cancellable_cancel(cancellable);  // a lookup still going gives up where it can
  g_source_destroy(tick);
  g_source_unref(tick);
  g_main_context_pop_thread_default(context);
  g_object_unref(cancellable);
  bool done = false;
  {
    std::lock_guard lock(lookup->mutex);
    done = lookup->done;
  }
  if (done) {
    g_main_context_unref(context);
  } else {
    // The lookup still refers to the context and will put its late answer there: it is kept,
    // never turned again, for the life of the process.
    static std::mutex abandoned_mutex;
    static auto* abandoned = new std::vector<GMainContext*>;
    std::lock_guard lock(abandoned_mutex);
    abandoned->push_back(context);
  }
  return answer;
}

}  // namespace platform::net

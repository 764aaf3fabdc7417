#include "platform/net/DesktopProxy.h"

#include <gio/gio.h>

#include <memory>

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

std::string DesktopProxyFor(const std::string& url) {
  // Never the reason the desktop's libraries load: a run that does without them (the uninstall
  // modes, a report sent before they load) has the environment's proxy only.
  if (!platform::libs::DesktopLibrariesLoaded())
    return {};
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // GIO's, never freed
  if (resolver == nullptr || g_strcmp0(G_OBJECT_TYPE_NAME(resolver), "GDummyProxyResolver") == 0)
    return {};
  GError* error = nullptr;
  std::unique_ptr<gchar*, decltype(&g_strfreev)> proxies(
      g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error), &g_strfreev);
  g_clear_error(&error);
  // The first is the one preferred; a list with nothing usable first goes direct.
  if (!proxies || proxies.get()[0] == nullptr)
    return {};
  return ProxyForCurl(proxies.get()[0]);
}

}  // namespace platform::net

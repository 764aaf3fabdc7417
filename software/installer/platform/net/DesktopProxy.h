#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

namespace platform::net {

// The proxy the desktop's settings choose for `url`, as libcurl takes it ("http://host:port",
// "socks5h://host:port", credentials kept), or empty: GIO's default proxy resolver answers
// (GNOME's settings through glib-networking, KDE's and PAC files through libproxy, where the
// desktop has them). Empty when it says "direct://", when GIO has no resolver but its own dummy
// (no module installed), when the desktop's libraries are not loaded (platform/libs), when the
// lookup fails, when it has not answered within kProxyLookupLimit (a PAC script or its server
// that hangs) or as soon as `stop` is requested: libcurl then follows the environment
// (https_proxy, no_proxy) by itself, as it always has. A lookup given up on finishes on GIO's
// own worker, and its answer is dropped. Call it on the thread of the transfer, never on the UI
// thread. Any thread.
std::string DesktopProxyFor(const std::string& url, std::stop_token stop = {});

inline constexpr std::chrono::milliseconds kProxyLookupLimit{10000};

// Replaces kProxyLookupLimit for this process.
void SetProxyLookupLimitForTesting(std::chrono::milliseconds limit);

// One of GIO's answers as libcurl takes it; empty for "direct://" and what libcurl cannot use.
// SOCKS 5 resolves the name at the proxy, as GIO does.
std::string ProxyForCurl(std::string_view gio_proxy);

}  // namespace platform::net

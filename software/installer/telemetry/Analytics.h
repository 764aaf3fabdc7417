#pragma once

#include <map>
#include <string>
#include <string_view>

// Parameters of one analytics event, ascending by key.
using EventParams = std::map<std::string, std::string>;

// Sends one analytics event as a hit to the collector, asynchronously. Callable from any
// thread; never blocks on the network, never throws. True when the request was handed over.
bool SendAnalyticsEvent(std::string_view action, const EventParams& params = {});

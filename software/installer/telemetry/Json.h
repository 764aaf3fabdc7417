#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace telemetry {

// The JSON of reports and traces: members keep the order they were added in.
using Json = nlohmann::ordered_json;

// Compact text. Invalid UTF-8 in a value (a file name, a host name) is replaced, never a
// failure.
std::string DumpJson(const Json& json);

}  // namespace telemetry

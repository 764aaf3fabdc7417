#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

// How the release server reads what telemetry sends; tests read the same way.
namespace release_server {

// The query's pairs of a request target, decoded, in the order they were sent.
nlohmann::ordered_json DecodeQuery(const std::string& target);

// The items of an envelope as (item header, payload), `header` set to the envelope's header; a
// payload that is not JSON is kept as text. Throws nothing; a malformed envelope gives what
// could be read.
std::vector<std::pair<nlohmann::ordered_json, nlohmann::ordered_json>> DecodeEnvelope(
    const std::string& body,
    nlohmann::ordered_json& header);

}  // namespace release_server

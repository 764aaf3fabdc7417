#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace test_support {

// What the release server recorded in DIR/requests.jsonl (hits, reports and traces as it
// decoded them), oldest first; lines that are not JSON objects are left out.
std::vector<nlohmann::ordered_json> RecordedRequests(const std::filesystem::path& server_dir);

// The "extra" object of every error report whose message is `message`, oldest first.
std::vector<nlohmann::ordered_json> ReportExtras(const std::filesystem::path& server_dir,
                                                 const std::string& message);

}  // namespace test_support

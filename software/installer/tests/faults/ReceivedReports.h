#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace faults {

// The "extra" object of every error report whose message is `message`, as the release server
// recorded them in DIR/requests.jsonl, oldest first.
inline std::vector<nlohmann::ordered_json> ReportExtras(const std::filesystem::path& server_dir,
                                                        const std::string& message) {
  std::vector<nlohmann::ordered_json> extras;
  std::ifstream records(server_dir / "requests.jsonl");
  for (std::string line; std::getline(records, line);) {
    const auto record = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!record.is_object() || record.value("kind", "") != "report" ||
        !record["payload"].is_object() || record["payload"].value("message", "") != message)
      continue;
    extras.push_back(record["payload"].value("extra", nlohmann::ordered_json::object()));
  }
  return extras;
}

}  // namespace faults

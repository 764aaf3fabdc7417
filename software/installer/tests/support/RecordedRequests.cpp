#include "support/RecordedRequests.h"

#include <fstream>

namespace test_support {

std::vector<nlohmann::ordered_json> RecordedRequests(const std::filesystem::path& server_dir) {
  std::vector<nlohmann::ordered_json> records;
  std::ifstream lines(server_dir / "requests.jsonl");
  for (std::string line; std::getline(lines, line);) {
    auto record = nlohmann::ordered_json::parse(line, nullptr, false);
    if (record.is_object())
      records.push_back(std::move(record));
  }
  return records;
}

std::vector<nlohmann::ordered_json> ReportExtras(const std::filesystem::path& server_dir,
                                                 const std::string& message) {
  std::vector<nlohmann::ordered_json> extras;
  for (auto& record : RecordedRequests(server_dir)) {
    if (record.value("kind", "") != "report" || !record["payload"].is_object() ||
        record["payload"].value("message", "") != message)
      continue;
    extras.push_back(record["payload"].value("extra", nlohmann::ordered_json::object()));
  }
  return extras;
}

}  // namespace test_support

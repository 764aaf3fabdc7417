#include "telemetry/Envelope.h"

namespace telemetry {

std::string MakeEnvelope(const std::string& event_id,
                         const std::string& item_type,
                         const Json& payload) {
  const std::string body = DumpJson(payload);
  std::string envelope = DumpJson(Json{{"event_id", event_id}});
  envelope += '\n';
  envelope += DumpJson(Json{{"type", item_type}, {"length", body.size()}});
  envelope += '\n';
  envelope += body;
  envelope += '\n';
  return envelope;
}

std::string EnvelopeItemType(std::istream& envelope) {
  std::string header;
  std::string item;
  std::getline(envelope, header);
  std::getline(envelope, item);
  const Json parsed = Json::parse(item, nullptr, false);
  if (parsed.is_object() && parsed.contains("type") && parsed["type"].is_string())
    return parsed["type"].get<std::string>();
  return "event";
}

std::string RateLimitCategory(const std::string& item_type) {
  return item_type == "transaction" ? "transaction" : "error";
}

}  // namespace telemetry

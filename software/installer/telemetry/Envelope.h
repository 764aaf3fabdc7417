#pragma once

#include <istream>
#include <string>

#include "telemetry/Json.h"

namespace telemetry {

// One item in the report service's envelope framing: the envelope header ({"event_id":...}),
// the item header ({"type":...,"length":...}) and the payload, each ending in a line feed.
// No sent_at: an envelope kept for a later run would carry a stale one, and the service
// corrects event times by it.
std::string MakeEnvelope(const std::string& event_id,
                         const std::string& item_type,
                         const Json& payload);

// The item type of a framed envelope, from its second line; "event" when it cannot be read.
std::string EnvelopeItemType(std::istream& envelope);

// The category rate limits apply to for an item type: "transaction" or "error".
std::string RateLimitCategory(const std::string& item_type);

}  // namespace telemetry

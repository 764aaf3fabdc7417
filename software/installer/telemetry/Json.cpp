#include "telemetry/Json.h"

namespace telemetry {

std::string DumpJson(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace telemetry

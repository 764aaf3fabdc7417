// The analytics collector ("/hit/") and the error-report service (the envelope endpoint of any
// project) of the release server: both answer as the real services do, record what they got,
// decoded, in requests.jsonl, and list it in time order on a plain page at "/".
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ReleaseServer.h"
#include "TelemetryDecoding.h"

namespace release_server {
namespace {

using Json = nlohmann::ordered_json;

// How long the telemetry-slow fault holds each request (less when the server stops).
constexpr std::chrono::seconds kSlowAnswer{30};

struct TelemetryRecords {
  std::mutex mutex;
  std::vector<Json> records;  // in arrival order
};

std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string NowText() {
  const auto now = std::chrono::system_clock::now();
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis % 1000));
  return text;
}

}  // namespace

// Declared in TelemetryDecoding.h.
Json DecodeQuery(const std::string& target) {
  Json params = Json::object();
  const std::size_t mark = target.find('?');
  if (mark == std::string::npos)
    return params;
  const std::string query = target.substr(mark + 1);
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos)
      end = query.size();
    const std::string pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    params[httplib::detail::decode_url(pair.substr(0, eq), true)] =
        eq == std::string::npos ? "" : httplib::detail::decode_url(pair.substr(eq + 1), true);
    start = end + 1;
  }
  return params;
}

// The items of an envelope as (item header, payload); a payload that is not JSON is kept as
// text. Throws nothing; a malformed envelope gives what could be read.
std::vector<std::pair<Json, Json>> DecodeEnvelope(const std::string& body, Json& header) {
  std::vector<std::pair<Json, Json>> items;
  std::size_t position = body.find('\n');
  header = Json::parse(body.substr(0, position), nullptr, false);
  while (position != std::string::npos && position + 1 < body.size()) {
    const std::size_t start = position + 1;
    const std::size_t header_end = body.find('\n', start);
    if (header_end == std::string::npos)
      break;
    Json item = Json::parse(body.substr(start, header_end - start), nullptr, false);
    if (!item.is_object())
      break;
    std::size_t end = std::string::npos;
    if (item.contains("length") && item["length"].is_number_unsigned()) {
      end = header_end + 1 + item["length"].get<std::size_t>();
      if (end > body.size())
        break;
    } else {
      end = body.find('\n', header_end + 1);
      if (end == std::string::npos)
        end = body.size();
    }
    const std::string text = body.substr(header_end + 1, end - header_end - 1);
    Json payload = Json::parse(text, nullptr, false);
    items.emplace_back(item, payload.is_discarded() ? Json(text) : payload);
    position = end < body.size() ? end : std::string::npos;
  }
  return items;
}

namespace {

std::string Html(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.is_null() ? "" : Dump(value);
}

std::string DescribeRecord(const Json& record) {
  const std::string kind = record.value("kind", "");
  std::string html;
  if (kind == "hit") {
    const Json& event = record["event"];
    html +=
        "<b>" + Html(Text(event.is_object() ? event.value("action", Json()) : Json())) + "</b><ul>";
    if (event.is_object()) {
      for (const auto& [key, value] : event.items())
        if (key != "action")
          html += "<li>" + Html(key) + " = " + Html(Text(value)) + "</li>";
    }
    return html + "</ul>";
  }
  const Json& payload = record["payload"];
  if (!payload.is_object())
    return "<pre>" + Html(Text(payload)) + "</pre>";
  if (kind == "transaction") {
    const Json trace = payload.contains("contexts")
                           ? payload["contexts"].value("trace", Json::object())
                           : Json::object();
    html += "<b>" + Html(Text(payload.value("transaction", Json()))) + "</b> (" +
            Html(Text(trace.value("op", Json()))) + ", " +
            Html(Text(trace.value("status", Json()))) + ")<ol>";
    for (const Json& span : payload.value("spans", Json::array())) {
      html += "<li>" + Html(Text(span.value("op", Json()))) + ": " +
              Html(Text(span.value("description", Json()))) + " — " +
              Html(Text(span.value("status", Json("unset")))) + " (" +
              Html(Text(span.value("start_timestamp", Json()))) + " … " +
              Html(Text(span.value("timestamp", Json()))) + ")</li>";
    }
    return html + "</ol>";
  }
  if (payload.contains("exception"))
    html += "<b>crash</b> ";
  html += "<b>" + Html(Text(payload.value("message", Json()))) + "</b><ul>";
  for (const char* part : {"tags", "extra"}) {
    if (!payload.contains(part) || !payload[part].is_object())
      continue;
    for (const auto& [key, value] : payload[part].items())
      html += "<li>" + Html(part) + " " + Html(key) + " = " + Html(Text(value)) + "</li>";
  }
  if (payload.contains("exception"))
    html += "<li>" + Html(Dump(payload["exception"])) + "</li>";
  return html + "</ul>";
}

std::string Page(const std::vector<Json>& records) {
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
      "content=\"5\"><title>Telemetry received</title><style>body{font-family:sans-serif}"
      "td{vertical-align:top;border-top:1px solid #ccc;padding:4px}</style></head><body>"
      "<h1>Telemetry received</h1><p>" +
      std::to_string(records.size()) +
      " records, oldest first.</p><table><tr><th>Time</th><th>Kind</th><th>What</th></tr>";
  for (const Json& record : records) {
    html += "<tr><td>" + Html(Text(record.value("received", Json()))) + "</td><td>" +
            Html(Text(record.value("kind", Json()))) + "</td><td>" + DescribeRecord(record) +
            "</td></tr>";
  }
  return html + "</table></body></html>";
}

}  // namespace

void AddTelemetryRoutes(ReleaseServer& server) {
  auto records = std::make_shared<TelemetryRecords>();
  // Stamped under the lock, so arrival order, file order and time order agree even when
  // requests are handled side by side.
  const auto keep = [records, &server](const char* kind, const Json& fields) {
    std::lock_guard lock(records->mutex);
    Json record{{"kind", kind}, {"received", NowText()}};
    record.update(fields);
    server.AppendJsonLine(Dump(record));
    records->records.push_back(std::move(record));
  };
  // The telemetry faults: held back, then answered as usual; or refused with 429. True when
  // the request has been answered here.
  const auto faulted = [&server](httplib::Response& response) {
    if (server.HasFault(Fault::kTelemetrySlow))
      server.WaitForStop(kSlowAnswer);
    if (!server.HasFault(Fault::kTelemetry429))
      return false;
    response.status = 429;
    response.set_header("Retry-After", "60");
    response.set_content("{\"detail\":\"rate limited\"}", "application/json");
    return true;
  };

  server.Get("/hit/", [keep, faulted](const httplib::Request& request,
                                      httplib::Response& response) {
    if (faulted(response))
      return;
    Json params = DecodeQuery(request.target);
    Json event =
        params.contains("d") ? Json::parse(params["d"].get<std::string>(), nullptr, false) : Json();
    keep("hit", Json{{"params", params}, {"event", event.is_discarded() ? Json() : event}});
    response.set_content("", "text/plain");
  });

  server.Post(R"(/api/(\d+)/envelope/)", [keep, faulted](const httplib::Request& request,
                                                         httplib::Response& response) {
    if (faulted(response))
      return;
    // The service takes envelopes only from clients that name a key.
    const std::string auth = request.get_header_value("X-Sentry-Auth");
    if (auth.rfind("Sentry ", 0) != 0 || auth.find("sentry_key=") == std::string::npos) {
      response.status = 401;
      response.set_content("{\"detail\":\"missing authorization\"}", "application/json");
      return;
    }
    Json header;
    const auto items = DecodeEnvelope(request.body, header);
    if (items.empty()) {
      response.status = 400;
      response.set_content("{\"detail\":\"invalid envelope\"}", "application/json");
      return;
    }
    const std::string project = request.matches[1];
    for (const auto& [item, payload] : items) {
      const std::string type = item.value("type", "");
      keep(type == "transaction" ? "transaction" : "report",
           Json{{"project", project}, {"item_type", type}, {"payload", payload}});
    }
    const Json id = header.is_object() ? header.value("event_id", Json("")) : Json("");
    response.set_content(Dump(Json{{"id", id}}), "application/json");
  });

  server.Get("/", [records](const httplib::Request&, httplib::Response& response) {
    std::vector<Json> copy;
    {
      std::lock_guard lock(records->mutex);
      copy = records->records;
    }
    response.set_content(Page(copy), "text/html; charset=utf-8");
  });
}

}  // namespace release_server

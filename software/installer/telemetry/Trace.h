#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "telemetry/InstallTrace.h"
#include "telemetry/ReportClient.h"

struct TraceTransaction {
  telemetry::ReportClient* client = nullptr;
  std::mutex mutex;
  std::string trace_id;
  std::string span_id;
  std::string name;
  std::string operation;
  std::string start;
  TraceStatus status = TraceStatus::kOk;
  bool status_set = false;
  bool finished = false;
  telemetry::Json spans = telemetry::Json::array();
};

struct TraceSpan {
  TransactionHandle transaction;
  std::mutex mutex;
  std::string span_id;
  std::string operation;
  std::string description;
  std::string start;
  TraceStatus status = TraceStatus::kOk;
  bool status_set = false;
  bool finished = false;
};

namespace telemetry {

// A transaction on a given client (StartInstallTrace uses the process-wide one).
TransactionHandle StartTransaction(ReportClient& client,
                                   std::string_view name,
                                   std::string_view operation);

// The wire text of a status: "ok", "internal_error".
const char* TraceStatusText(TraceStatus status);

}  // namespace telemetry

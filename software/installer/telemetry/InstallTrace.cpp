#include "telemetry/InstallTrace.h"

#include <chrono>
#include <mutex>
#include <string>

#include "telemetry/ErrorReporting.h"
#include "telemetry/EventIds.h"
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

const char* TraceStatusText(TraceStatus status) {
  return status == TraceStatus::kOk ? "ok" : "internal_error";
}

TransactionHandle StartTransaction(ReportClient& client,
                                   std::string_view name,
                                   std::string_view operation) {
  auto transaction = std::make_shared<TraceTransaction>();
  transaction->client = &client;
  transaction->trace_id = NewEventId();
  transaction->span_id = NewSpanId();
  transaction->name = name;
  transaction->operation = operation;
  transaction->start = FormatTimestamp(std::chrono::system_clock::now());
  return transaction;
}

}  // namespace telemetry

using telemetry::Json;

TransactionHandle StartInstallTrace(std::string_view name, std::string_view operation) {
  try {
    telemetry::ReportClient* client = telemetry::ProcessReportClient();
    if (client == nullptr)
      return nullptr;
    return telemetry::StartTransaction(*client, name, operation);
  } catch (...) {
    return nullptr;
  }
}

SpanHandle StartChildSpan(const TransactionHandle& transaction,
                          std::string_view operation,
                          std::string_view description) {
  if (!transaction)
    return nullptr;
  try {
    auto span = std::make_shared<TraceSpan>();
    span->transaction = transaction;
    span->span_id = telemetry::NewSpanId();
    span->operation = operation;
    span->description = description;
    span->start = telemetry::FormatTimestamp(std::chrono::system_clock::now());
    return span;
  } catch (...) {
    return nullptr;
  }
}

void SetSpanStatus(const SpanHandle& span, TraceStatus status) {
  if (!span)
    return;
  std::lock_guard lock(span->mutex);
  span->status = status;
  span->status_set = true;
}

void FinishSpan(const SpanHandle& span) {
  if (!span)
    return;
  try {
    Json record;
    {
      std::lock_guard lock(span->mutex);
      if (span->finished)
        return;
      span->finished = true;
      record = {{"trace_id", span->transaction->trace_id},
                {"span_id", span->span_id},
                {"parent_span_id", span->transaction->span_id},
                {"op", span->operation},
                {"description", span->description},
                {"start_timestamp", span->start},
                {"timestamp", telemetry::FormatTimestamp(std::chrono::system_clock::now())}};
      if (span->status_set)
        record["status"] = telemetry::TraceStatusText(span->status);
    }
    TraceTransaction& transaction = *span->transaction;
    std::lock_guard lock(transaction.mutex);
    // A span that ends after its transaction has nothing to go out with.
    if (!transaction.finished)
      transaction.spans.push_back(std::move(record));
  } catch (...) {
  }
}

void SetTransactionStatus(const TransactionHandle& transaction, TraceStatus status) {
  if (!transaction)
    return;
  std::lock_guard lock(transaction->mutex);
  transaction->status = status;
  transaction->status_set = true;
}

void FinishTransaction(const TransactionHandle& transaction) {
  if (!transaction)
    return;
  try {
    Json payload;
    {
      std::lock_guard lock(transaction->mutex);
      if (transaction->finished)
        return;
      transaction->finished = true;
      Json trace = {{"trace_id", transaction->trace_id},
                    {"span_id", transaction->span_id},
                    {"op", transaction->operation}};
      if (transaction->status_set)
        trace["status"] = telemetry::TraceStatusText(transaction->status);
      payload = {{"type", "transaction"},
                 {"event_id", telemetry::NewEventId()},
                 {"transaction", transaction->name},
                 {"start_timestamp", transaction->start},
                 {"timestamp", telemetry::FormatTimestamp(std::chrono::system_clock::now())},
                 {"contexts", {{"trace", trace}}},
                 {"spans", transaction->spans}};
    }
    transaction->client->CaptureTransaction(std::move(payload));
  } catch (...) {
  }
}

#pragma once

#include <memory>
#include <string_view>

// The install trace: one transaction per install with one span per step. Every handle may be
// null (reporting is off); every operation then does nothing. Thread-safe; never throws.

enum class TraceStatus { kOk = 0, kInternalError = 13 };

struct TraceTransaction;
struct TraceSpan;
using TransactionHandle = std::shared_ptr<TraceTransaction>;
using SpanHandle = std::shared_ptr<TraceSpan>;

// Starts error reporting if needed and opens the transaction ("online install", "install").
TransactionHandle StartInstallTrace(std::string_view name, std::string_view operation);

// Opens a step span under the transaction ("download", "download browser").
SpanHandle StartChildSpan(const TransactionHandle& transaction,
                          std::string_view operation,
                          std::string_view description);
void SetSpanStatus(const SpanHandle& span, TraceStatus status);
// Ends the span; it is sent with its transaction. Later calls do nothing.
void FinishSpan(const SpanHandle& span);

void SetTransactionStatus(const TransactionHandle& transaction, TraceStatus status);
// Ends the transaction and queues it with its finished spans; spans still open are left out.
void FinishTransaction(const TransactionHandle& transaction);

namespace telemetry {

class ReportClient;

// A transaction on a given client (StartInstallTrace uses the process-wide one).
TransactionHandle StartTransaction(ReportClient& client,
                                   std::string_view name,
                                   std::string_view operation);

// The wire text of a status: "ok", "internal_error".
const char* TraceStatusText(TraceStatus status);

}  // namespace telemetry

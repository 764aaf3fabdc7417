#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "telemetry/Json.h"

namespace telemetry {

// What a report client merges into every event and transaction: the release, tags, contexts,
// the user and the client's own name and version. Thread-safe.
class ReportScope {
 public:
  ReportScope(std::string release, Json sdk);

  void SetTag(const std::string& key, const std::string& value);
  void RemoveTag(const std::string& key);
  void SetContext(const std::string& name, Json value);
  void SetUser(Json user);

  // Adds the scope to an event: its members replace the event's own.
  void ApplyToEvent(Json& event) const;
  // Adds the scope to a transaction: a context the transaction has (its trace) stays.
  void ApplyToTransaction(Json& transaction) const;

  // The members the scope adds to an event, as JSON text without the braces (for the crash
  // handler, which cannot build JSON itself).
  std::string MembersText() const;
  // Called with MembersText() now and after every change, with the scope's lock held.
  void OnChanged(std::function<void(const std::string&)> listener);

 private:
  Json MembersLocked() const;
  void ChangedLocked();

  const std::string release_;
  const Json sdk_;
  mutable std::mutex mutex_;
  Json tags_ = Json::object();
  Json contexts_ = Json::object();
  Json user_;
  std::function<void(const std::string&)> listener_;
};

}  // namespace telemetry

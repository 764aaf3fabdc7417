#include "telemetry/ReportScope.h"

namespace telemetry {
namespace {

std::string WithoutBraces(const Json& object) {
  const std::string text = DumpJson(object);
  return text.substr(1, text.size() - 2);
}

}  // namespace

ReportScope::ReportScope(std::string release, Json sdk)
    : release_(std::move(release)), sdk_(std::move(sdk)) {}

void ReportScope::SetTag(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  tags_[key] = value;
  ChangedLocked();
}

void ReportScope::RemoveTag(const std::string& key) {
  std::lock_guard lock(mutex_);
  tags_.erase(key);
  ChangedLocked();
}

void ReportScope::SetContext(const std::string& name, Json value) {
  std::lock_guard lock(mutex_);
  contexts_[name] = std::move(value);
  ChangedLocked();
}

void ReportScope::SetUser(Json user) {
  std::lock_guard lock(mutex_);
  user_ = std::move(user);
  ChangedLocked();
}

void ReportScope::OnChanged(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
  ChangedLocked();
}

void ReportScope::ChangedLocked() {
  if (listener_)
    listener_(WithoutBraces(MembersLocked()));
}

Json ReportScope::MembersLocked() const {
  Json members = Json::object();
  members["release"] = release_;
  if (!tags_.empty())
    members["tags"] = tags_;
  if (!contexts_.empty())
    members["contexts"] = contexts_;
  if (!user_.is_null())
    members["user"] = user_;
  members["sdk"] = sdk_;
  return members;
}

std::string ReportScope::MembersText() const {
  std::lock_guard lock(mutex_);
  return WithoutBraces(MembersLocked());
}

void ReportScope::ApplyToEvent(Json& event) const {
  std::lock_guard lock(mutex_);
  Json members = MembersLocked();
  for (auto& [key, value] : members.items())
    event[key] = std::move(value);
}

void ReportScope::ApplyToTransaction(Json& transaction) const {
  std::lock_guard lock(mutex_);
  Json members = MembersLocked();
  for (auto& [name, context] : members["contexts"].items()) {
    if (!transaction["contexts"].contains(name))
      transaction["contexts"][name] = context;
  }
  members.erase("contexts");
  for (auto& [key, value] : members.items())
    transaction[key] = std::move(value);
}

}  // namespace telemetry

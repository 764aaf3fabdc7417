#include "telemetry/ReportClient.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#include "system/SystemInfo.h"

namespace telemetry {
namespace fs = std::filesystem;

namespace {

std::string RandomHex(std::size_t digits) {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::lock_guard lock(mutex);
  std::string out;
  while (out.size() < digits) {
    std::uint64_t bits = generator();
    for (int i = 0; i < 16 && out.size() < digits; ++i, bits >>= 4)
      out += kHex[bits & 0xF];
  }
  return out;
}

std::string Dump(const Json& json) {
  // Invalid UTF-8 in a value (a file name, a host name) is replaced, never a failure.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The item type of a stored envelope, from its second line ({"type":...}).
std::string ItemTypeOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string header;
  std::string item;
  std::getline(in, header);
  std::getline(in, item);
  const Json parsed = Json::parse(item, nullptr, false);
  if (parsed.is_object() && parsed.contains("type") && parsed["type"].is_string())
    return parsed["type"].get<std::string>();
  return "event";
}

std::string CategoryOf(const std::string& item_type) {
  return item_type == "transaction" ? "transaction" : "error";
}

}  // namespace

std::string NewEventId() {
  std::string id = RandomHex(32);
  id[12] = '4';                                                   // version 4
  id[16] = "89ab"[std::stoi(id.substr(16, 1), nullptr, 16) & 3];  // RFC 4122 variant
  return id;
}

std::string NewSpanId() {
  return RandomHex(16);
}

std::string FormatTimestamp(std::chrono::system_clock::time_point time) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(micros % 1000000));
  return text;
}

ReportClient::ReportClient(Options options) : options_(std::move(options)) {}

ReportClient::~ReportClient() {
  Close();
}

std::error_code ReportClient::Start() {
  std::error_code error = std::make_error_code(std::errc::no_such_file_or_directory);
  if (!options_.database.empty()) {
    const fs::path folder = options_.database / (NewEventId() + ".run");
    const fs::path lock_path = folder.string() + ".lock";
    // The lock comes first: a run folder whose lock nobody holds is taken over by other runs.
    run_lock_ = platform::fs::TryLockFile(lock_path, error);
    if (run_lock_ && platform::fs::MakePrivateFolder(folder, error)) {
      run_folder_ = folder;
      error.clear();
    } else if (run_lock_) {
      run_lock_.Reset();
      ::unlink(lock_path.c_str());
    }
  }
  http_ = std::make_unique<platform::net::AsyncRequests>(options_.ca_bundle);
  {
    std::lock_guard lock(queue_mutex_);
    busy_ = true;  // until earlier runs' envelopes are in the queue
  }
  try {
    thread_ = std::thread([this] {
      AdoptEarlierRuns();
      {
        std::lock_guard lock(queue_mutex_);
        busy_ = false;
      }
      queue_cv_.notify_all();
      Run();
    });
  } catch (...) {
    std::lock_guard lock(queue_mutex_);
    busy_ = false;
    throw;
  }
  return error;
}

void ReportClient::AdoptEarlierRuns() {
  if (run_folder_.empty())
    return;  // nowhere to move them: they wait for a later run
  std::error_code error;
  std::vector<fs::path> runs;
  for (const fs::directory_entry& entry : fs::directory_iterator(options_.database, error)) {
    const fs::path path = entry.path();
    if (path.extension() != ".run" || path == run_folder_)
      continue;
    if (!entry.is_directory(error) || entry.is_symlink(error))
      continue;
    runs.push_back(path);
  }
  std::vector<std::pair<fs::file_time_type, Item>> adopted;
  for (const fs::path& run : runs) {
    const fs::path lock_path = run.string() + ".lock";
    std::error_code lock_error;
    const platform::fs::UniqueFd lock = platform::fs::TryLockFile(lock_path, lock_error);
    if (!lock)
      continue;  // that run is still going
    std::vector<fs::path> envelopes;
    for (const fs::directory_entry& entry : fs::directory_iterator(run, error)) {
      if (entry.path().extension() == ".envelope" && entry.is_regular_file(error) &&
          !entry.is_symlink(error))
        envelopes.push_back(entry.path());
    }
    bool all_moved = true;
    for (const fs::path& envelope : envelopes) {
      const fs::path target = run_folder_ / envelope.filename();
      if (::rename(envelope.c_str(), target.c_str()) != 0) {
        all_moved = false;
        continue;
      }
      Item item;
      item.id = target.stem().string();
      item.file = target;
      item.category = CategoryOf(ItemTypeOf(target));
      item.size = fs::file_size(target, error);
      if (error)
        item.size = 0;
      const fs::file_time_type time = fs::last_write_time(target, error);
      adopted.emplace_back(error ? fs::file_time_type::min() : time, std::move(item));
    }
    if (all_moved) {
      fs::remove_all(run, error);
      ::unlink(lock_path.c_str());
    }
  }
  // Older than anything this run captured: they go behind it, newest first.
  std::stable_sort(adopted.begin(), adopted.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::lock_guard lock(queue_mutex_);
  for (auto& [time, item] : adopted) {
    queued_bytes_ += item.size;
    queue_.push_back(std::move(item));
  }
  TrimQueueLocked();
}

void ReportClient::TrimQueueLocked() {
  while (!queue_.empty() &&
         (queue_.size() > kMaxQueuedEnvelopes || queued_bytes_ > kMaxQueuedBytes)) {
    const Item& oldest = queue_.back();
    std::error_code ignored;  // an envelope that cannot be deleted is dropped from the queue anyway
    if (!oldest.file.empty())
      fs::remove(oldest.file, ignored);
    queued_bytes_ -= oldest.size;
    queue_.pop_back();
  }
}

void ReportClient::SetTag(const std::string& key, const std::string& value) {
  std::lock_guard lock(scope_mutex_);
  tags_[key] = value;
  ScopeChanged();
}

void ReportClient::RemoveTag(const std::string& key) {
  std::lock_guard lock(scope_mutex_);
  tags_.erase(key);
  ScopeChanged();
}

void ReportClient::SetContext(const std::string& name, Json value) {
  std::lock_guard lock(scope_mutex_);
  contexts_[name] = std::move(value);
  ScopeChanged();
}

void ReportClient::SetUser(Json user) {
  std::lock_guard lock(scope_mutex_);
  user_ = std::move(user);
  ScopeChanged();
}

void ReportClient::OnScopeChanged(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(scope_mutex_);
  scope_listener_ = std::move(listener);
  ScopeChanged();
}

void ReportClient::ScopeChanged() {
  if (scope_listener_) {
    const std::string members = Dump(ScopeMembersLocked());
    scope_listener_(members.substr(1, members.size() - 2));
  }
}

Json ReportClient::ScopeMembersLocked() const {
  Json members = Json::object();
  members["release"] = options_.release;
  if (!tags_.empty())
    members["tags"] = tags_;
  if (!contexts_.empty())
    members["contexts"] = contexts_;
  if (!user_.is_null())
    members["user"] = user_;
  members["sdk"] = {{"name", kClientName}, {"version", GetProductVersion()}};
  return members;
}

std::string ReportClient::EventScopeMembers() const {
  std::lock_guard lock(scope_mutex_);
  const std::string members = Dump(ScopeMembersLocked());
  return members.substr(1, members.size() - 2);
}

std::string ReportClient::CaptureEvent(Json event) {
  if (!event.contains("event_id"))
    event["event_id"] = NewEventId();
  if (!event.contains("timestamp"))
    event["timestamp"] = FormatTimestamp(std::chrono::system_clock::now());
  if (!event.contains("platform"))
    event["platform"] = "native";
  {
    std::lock_guard lock(scope_mutex_);
    const Json scope = ScopeMembersLocked();
    for (const auto& [key, value] : scope.items())
      event[key] = value;
  }
  const std::string id = event["event_id"].get<std::string>();
  Enqueue(id, "event", event);
  return id;
}

void ReportClient::CaptureTransaction(Json transaction) {
  if (!transaction.contains("event_id"))
    transaction["event_id"] = NewEventId();
  transaction["platform"] = "native";
  {
    std::lock_guard lock(scope_mutex_);
    Json scope = ScopeMembersLocked();
    for (auto& [name, context] : scope["contexts"].items()) {
      if (!transaction["contexts"].contains(name))
        transaction["contexts"][name] = context;
    }
    scope.erase("contexts");
    for (auto& [key, value] : scope.items())
      transaction[key] = value;
  }
  Enqueue(transaction["event_id"].get<std::string>(), "transaction", transaction);
}

void ReportClient::Enqueue(const std::string& id, const std::string& type, const Json& payload) {
  const std::string body = Dump(payload);
  // No sent_at: an envelope kept for a later run would carry a stale one, and the service
  // corrects event times by it.
  std::string envelope = Dump(Json{{"event_id", id}});
  envelope += '\n';
  envelope += Dump(Json{{"type", type}, {"length", body.size()}});
  envelope += '\n';
  envelope += body;
  envelope += '\n';
  Item item;
  item.id = id;
  item.category = CategoryOf(type);
  item.size = envelope.size();
  if (!run_folder_.empty()) {
    const fs::path file = run_folder_ / (id + ".envelope");
    std::error_code error;
    if (platform::fs::WriteFileAtomically(file, envelope, 0600, error))
      item.file = file;
  }
  // One that cannot be stored (a full disk) is sent from memory instead.
  if (item.file.empty())
    item.body = std::move(envelope);
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_)
      return;  // a stored one stays on disk for the next run
    queued_bytes_ += item.size;
    queue_.push_front(std::move(item));
    TrimQueueLocked();
  }
  queue_cv_.notify_all();
}

void ReportClient::Run() {
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    if (stopping_)
      return;
    if (queue_.empty()) {
      queue_cv_.wait(lock);
      continue;
    }
    if (Clock::now() < not_before_) {
      queue_cv_.wait_until(lock, not_before_);
      continue;
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= item.size;
    busy_ = true;
    lock.unlock();
    const Outcome outcome = Send(item);
    lock.lock();
    busy_ = false;
    if (outcome == Outcome::kRetryLater) {
      // The service is out of reach: keep the envelope and try again later.
      queued_bytes_ += item.size;
      queue_.push_front(std::move(item));
      TrimQueueLocked();
      not_before_ = Clock::now() + options_.retry_delay;
    }
    queue_cv_.notify_all();
  }
}

ReportClient::Outcome ReportClient::Send(const Item& item) {
  std::error_code error;
  if (limits_.IsLimited(item.category, RateLimits::Clock::now())) {
    if (!item.file.empty())
      fs::remove(item.file, error);  // dropped, not kept for later
    return Outcome::kDone;
  }
  std::string body = item.body;
  if (!item.file.empty()) {
    std::ifstream in(item.file, std::ios::binary);
    if (!in)
      return Outcome::kDone;  // gone (taken by another run)
    std::ostringstream text;
    text << in.rdbuf();
    body = text.str();
  }

  platform::net::AsyncRequest request;
  request.url = options_.dsn.EnvelopeUrl();
  request.method = "POST";
  request.body = std::move(body);
  request.headers = {
      "Content-Type: application/x-sentry-envelope",
      "X-Sentry-Auth: " +
          options_.dsn.AuthHeader(std::string(kClientName) + "/" + GetProductVersion()),
  };
  request.timeout = std::chrono::milliseconds(15000);
  const platform::net::RequestId id = http_->Create(request);
  if (id == 0)
    return Outcome::kRetryLater;

  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    platform::net::AsyncResult result;
  };
  auto shared = std::make_shared<Shared>();
  http_->Start(id, [shared](platform::net::RequestId, const platform::net::AsyncResult& result) {
    std::lock_guard lock(shared->mutex);
    shared->result = result;
    shared->done = true;
    shared->cv.notify_all();
  });
  {
    std::unique_lock lock(shared->mutex);
    // Close aborts the transfer (its completion then never runs) and sets stopping_.
    while (!shared->done) {
      shared->cv.wait_for(lock, std::chrono::milliseconds(50));
      std::lock_guard queue_lock(queue_mutex_);
      if (stopping_)
        return Outcome::kRetryLater;
    }
  }
  const platform::net::AsyncResult& result = shared->result;
  if (!result.transferred)
    return Outcome::kRetryLater;
  const auto header = [&result](const char* name) {
    auto it = result.headers.find(name);
    return it == result.headers.end() ? std::string() : it->second;
  };
  limits_.Update(result.status, header("x-sentry-rate-limits"), header("retry-after"),
                 RateLimits::Clock::now());
  if (result.status >= 500)
    return Outcome::kRetryLater;
  // Taken (2xx), rate limited (429) or refused for good (other 4xx): never sent again.
  if (!item.file.empty())
    fs::remove(item.file, error);
  return Outcome::kDone;
}

bool ReportClient::Flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_mutex_);
  return queue_cv_.wait_for(lock, timeout, [this] {
    return stopping_ || (!busy_ && (queue_.empty() || Clock::now() < not_before_));
  });
}

void ReportClient::Close(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_)
      return;
    closed_ = true;
  }
  if (thread_.joinable())
    Flush(timeout);
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_cv_.notify_all();
  if (http_)
    http_->Shutdown();
  if (thread_.joinable())
    thread_.join();
  StoreHeldEnvelopes();
  if (run_lock_) {
    // An empty run folder goes; one with envelopes left is now free for the next run.
    if (::rmdir(run_folder_.c_str()) == 0)
      ::unlink((run_folder_.string() + ".lock").c_str());
    run_lock_.Reset();
  }
}

void ReportClient::StoreHeldEnvelopes() {
  if (run_folder_.empty())
    return;
  std::lock_guard lock(queue_mutex_);
  for (Item& item : queue_) {
    if (!item.file.empty())
      continue;
    std::error_code error;  // still no room: the envelope is lost with this process
    const fs::path file = run_folder_ / (item.id + ".envelope");
    if (platform::fs::WriteFileAtomically(file, item.body, 0600, error))
      item.file = file;
  }
}

}  // namespace telemetry

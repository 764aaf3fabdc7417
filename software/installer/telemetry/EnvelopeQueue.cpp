#include "telemetry/EnvelopeQueue.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

#include "telemetry/Envelope.h"
#include "telemetry/EventIds.h"

namespace telemetry {
namespace fs = std::filesystem;

namespace {

fs::path LockOf(const fs::path& run_folder) {
  return run_folder.string() + ".lock";
}

}  // namespace

EnvelopeQueue::EnvelopeQueue(fs::path database) : database_(std::move(database)) {}

EnvelopeQueue::~EnvelopeQueue() {
  Release();
}

std::error_code EnvelopeQueue::Open() {
  std::error_code error = std::make_error_code(std::errc::no_such_file_or_directory);
  if (database_.empty())
    return error;
  const fs::path folder = database_ / (NewEventId() + ".run");
  // The lock comes first: a run folder whose lock nobody holds is taken over by other runs.
  run_lock_ = platform::fs::TryLockFile(LockOf(folder), error);
  if (run_lock_ && platform::fs::MakePrivateFolder(folder, error)) {
    run_folder_ = folder;
    error.clear();
  } else if (run_lock_) {
    run_lock_.Reset();
    ::unlink(LockOf(folder).c_str());
  }
  return error;
}

EnvelopeQueue::Envelope EnvelopeQueue::Store(const std::string& id,
                                             const std::string& category,
                                             std::string text) const {
  Envelope envelope;
  envelope.id = id;
  envelope.category = category;
  envelope.size = text.size();
  if (!run_folder_.empty()) {
    const fs::path file = run_folder_ / (id + ".envelope");
    std::error_code error;
    if (platform::fs::WriteFileAtomically(file, text, 0600, error))
      envelope.file = file;
  }
  if (envelope.file.empty())
    envelope.text = std::move(text);
  return envelope;
}

std::vector<EnvelopeQueue::Envelope> EnvelopeQueue::TakeOverEarlierRuns() const {
  if (run_folder_.empty())
    return {};  // nowhere to move them: they wait for a later run
  std::error_code error;
  std::vector<fs::path> runs;
  for (const fs::directory_entry& entry : fs::directory_iterator(database_, error)) {
    const fs::path path = entry.path();
    if (path.extension() != ".run" || path == run_folder_)
      continue;
    if (!entry.is_directory(error) || entry.is_symlink(error))
      continue;
    runs.push_back(path);
  }
  std::vector<std::pair<fs::file_time_type, Envelope>> taken;
  for (const fs::path& run : runs) {
    std::error_code lock_error;
    const platform::fs::UniqueFd lock = platform::fs::TryLockFile(LockOf(run), lock_error);
    if (!lock)
      continue;  // that run is still going
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(run, error)) {
      if (entry.path().extension() == ".envelope" && entry.is_regular_file(error) &&
          !entry.is_symlink(error))
        files.push_back(entry.path());
    }
    bool all_moved = true;
    for (const fs::path& file : files) {
      const fs::path target = run_folder_ / file.filename();
      if (::rename(file.c_str(), target.c_str()) != 0) {
        all_moved = false;
        continue;
      }
      Envelope envelope;
      envelope.id = target.stem().string();
      envelope.file = target;
      std::ifstream in(target, std::ios::binary);
      envelope.category = RateLimitCategory(EnvelopeItemType(in));
      envelope.size = fs::file_size(target, error);
      if (error)
        envelope.size = 0;
      const fs::file_time_type time = fs::last_write_time(target, error);
      taken.emplace_back(error ? fs::file_time_type::min() : time, std::move(envelope));
    }
    if (all_moved) {
      fs::remove_all(run, error);
      ::unlink(LockOf(run).c_str());
    }
  }
  std::stable_sort(taken.begin(), taken.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Envelope> newest_first;
  newest_first.reserve(taken.size());
  for (auto& [time, envelope] : taken)
    newest_first.push_back(std::move(envelope));
  return newest_first;
}

void EnvelopeQueue::PushNewest(Envelope envelope) {
  bytes_ += envelope.size;
  queue_.push_front(std::move(envelope));
  Trim();
}

void EnvelopeQueue::PushOldest(std::vector<Envelope> envelopes) {
  for (Envelope& envelope : envelopes) {
    bytes_ += envelope.size;
    queue_.push_back(std::move(envelope));
  }
  Trim();
}

EnvelopeQueue::Envelope EnvelopeQueue::PopNewest() {
  Envelope envelope = std::move(queue_.front());
  queue_.pop_front();
  bytes_ -= envelope.size;
  return envelope;
}

void EnvelopeQueue::Discard(const Envelope& envelope) {
  std::error_code ignored;  // one that cannot be deleted is dropped from the queue anyway
  if (!envelope.file.empty())
    fs::remove(envelope.file, ignored);
}

void EnvelopeQueue::Trim() {
  while (!queue_.empty() && (queue_.size() > kMaxEnvelopes || bytes_ > kMaxBytes)) {
    Discard(queue_.back());
    bytes_ -= queue_.back().size;
    queue_.pop_back();
  }
}

void EnvelopeQueue::StoreHeld() {
  if (run_folder_.empty())
    return;
  for (Envelope& envelope : queue_) {
    if (!envelope.file.empty())
      continue;
    std::error_code error;  // still no room: the envelope is lost with this process
    const fs::path file = run_folder_ / (envelope.id + ".envelope");
    if (platform::fs::WriteFileAtomically(file, envelope.text, 0600, error))
      envelope.file = file;
  }
}

void EnvelopeQueue::Release() {
  if (!run_lock_)
    return;
  // An empty run folder goes; one with envelopes left is now free for the next run.
  if (::rmdir(run_folder_.c_str()) == 0)
    ::unlink(LockOf(run_folder_).c_str());
  run_lock_.Reset();
}

}  // namespace telemetry

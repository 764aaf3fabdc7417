#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs/PrivateFiles.h"

namespace telemetry {

// A report client's unsent envelopes, on disk where they can be: this run's folder in the
// database (locked while the run lives), one file per envelope (0600, written atomically), and
// the envelopes of earlier runs taken over once those runs have ended. It keeps the newest, at
// most kMaxEnvelopes and kMaxBytes (this run's and earlier runs' together: a service that
// stays out of reach must not fill the temporary folder, one report per failed run), and
// deletes the oldest beyond that. An envelope that cannot be written (a full disk) is held in
// memory. Not thread-safe: the client guards the queue; Store and TakeOverEarlierRuns only
// touch the disk and may run without that guard once Open has returned.
class EnvelopeQueue {
 public:
  struct Envelope {
    std::string id;
    std::filesystem::path file;  // empty: the envelope is only in `text`
    std::string text;            // only for an envelope that could not be written
    std::string category;        // "error" or "transaction"
    std::uintmax_t size = 0;
  };

  static constexpr std::size_t kMaxEnvelopes = 30;
  static constexpr std::uintmax_t kMaxBytes = 4u << 20;

  // `database`: a private folder (platform::fs::MakePrivateFolder); empty: envelopes are held
  // in memory.
  explicit EnvelopeQueue(std::filesystem::path database);
  ~EnvelopeQueue();  // Release()
  EnvelopeQueue(const EnvelopeQueue&) = delete;
  EnvelopeQueue& operator=(const EnvelopeQueue&) = delete;

  // Creates and locks this run's folder. Without one the queue holds everything in memory and
  // the error says why.
  std::error_code Open();
  // This run's folder; empty when the queue holds its envelopes in memory.
  const std::filesystem::path& RunFolder() const { return run_folder_; }

  // Writes one framed envelope into the run folder; one that cannot be written keeps its text.
  Envelope Store(const std::string& id, const std::string& category, std::string text) const;
  // Moves the envelopes of earlier runs that no longer run into this run's folder and returns
  // them, newest first. A run whose envelopes could not all be moved stays for a later run.
  std::vector<Envelope> TakeOverEarlierRuns() const;

  bool empty() const { return queue_.empty(); }
  // Puts an envelope in front (it goes out next), then drops the oldest beyond the bounds.
  void PushNewest(Envelope envelope);
  // Puts envelopes (newest first) behind everything queued, then drops beyond the bounds.
  void PushOldest(std::vector<Envelope> envelopes);
  // Takes the newest envelope out of the queue; its file stays until Discard.
  Envelope PopNewest();
  // Deletes an envelope's file: sent, refused for good or dropped.
  static void Discard(const Envelope& envelope);

  // Writes the envelopes held in memory into the run folder once more (a disk that was full
  // may have room again), so that the next run can send them.
  void StoreHeld();
  // Frees the run folder for the next run; an empty one is removed. Idempotent.
  void Release();

 private:
  void Trim();

  const std::filesystem::path database_;
  std::filesystem::path run_folder_;
  platform::fs::UniqueFd run_lock_;
  std::deque<Envelope> queue_;  // newest first
  std::uintmax_t bytes_ = 0;
};

}  // namespace telemetry

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <system_error>

#include "engine/ArrivingPackage.h"
#include "engine/StepError.h"
#include "progress/ProgressIndicator.h"

// Package extraction: the downloaded package (a 7z archive, possibly behind an executable
// stub) becomes a folder tree. Errors are of the "zip" category (engine/ZipCategory.h).
namespace zip {

using SizeCallback = std::function<void(std::uint64_t)>;

// The extraction's callback role: hands the sizes that the archive reader announces to two
// callables, either of which may be empty. It never fails the extraction and never supplies a
// password.
class ProgressCallback {
 public:
  ProgressCallback(SizeCallback total, SizeCallback completed)
      : total_(std::move(total)), completed_(std::move(completed)) {}
  void SetTotal(std::uint64_t value) {
    if (total_)
      total_(value);
  }
  void SetCompleted(const std::uint64_t* value) {
    if (completed_ && value != nullptr)
      completed_(*value);
  }

 private:
  SizeCallback total_;
  SizeCallback completed_;
};

// Writes the package to "browser.exe" in the archive folder (a new file, never through a link),
// starts the console tool on it (a child of the calling thread, killed should that thread or the
// process die) and extracts the whole archive into `destination`, reporting sizes to `progress`
// (may be null). True when every item was extracted, the tree holds the browser (a regular,
// executable "Zelvon.exe" in its root that this machine can start) and no stop was requested. On
// failure `error.code` is 2 (the package could not be written), 1 (the archive could not be
// extracted whole, or it holds no browser; the destination is then removed), 2 also when there
// is no archive folder (NoFolderFailure), or a system error when there is no destination
// (ENOENT: an empty path), and `error.cause` the native cause behind a zip code: for 2 the
// write's errno (or the folder's); for 1 the archive reader's cause (an errno such as ENOSPC,
// EDQUOT or EFBIG in the system category, or platform::archive's "archive" category for a
// damaged, unsupported, encrypted or foreign archive), else the first failed item's, else why
// the tree holds no browser (ENOENT, EISDIR, ELOOP, EACCES). A stop ends the extraction before
// its next block of data and returns false with `error` untouched, the package file in place
// and the entries written so far left in `destination`. No file is ever left partly written in
// `destination`.
bool Extract(std::span<const std::uint8_t> package,
             const std::filesystem::path& destination,
             StepError& error,
             ProgressIndicator* progress,
             std::stop_token stop);

// What ExtractArriving made of a package it read while it arrived.
enum class ArrivingOutcome {
  // The package came and held its check: the outcome is Extract's on it (its return value and
  // `error`).
  kDone,
  // The package came, but the extraction read bytes that are not all the package's, or failed:
  // nothing is left in the destination, and the whole package is to be extracted instead (which
  // then says why it fails, if it does).
  kRedo,
  // No package came (the download failed, or the stop was requested).
  kNoPackage,
};

// Extracts the archive of `size` bytes at `base` in `package` while it arrives into
// `destination` with our own reader, holding the root's executables back. The package is written
// into the archive folder as soon as it is whole and checked (by the thread that checks it, while
// the reader still decodes). Then goes on as Extract does with the whole package: starts the
// console tool on it, settles the tool's output and checks that the tree holds the browser.
// `error` is set only with kDone.
ArrivingOutcome ExtractArriving(ArrivingPackage& package,
                                std::uint64_t base,
                                std::uint64_t size,
                                const std::filesystem::path& destination,
                                StepError& error,
                                ProgressIndicator* progress,
                                std::stop_token stop);

// Where the package file and the console tool go: the destination's parent when the
// destination lies in a work folder ("zelnav_" in its text), else the work folder. Never a
// shared folder: without a work folder the result is empty and `ec` says why.
std::filesystem::path GetArchiveFolder(const std::filesystem::path& destination,
                                       std::error_code& ec);

// Writes the console tool (resource "EXE" 141) as "7z.exe" into the archive folder and starts
// it detached on `package_file`: 7z.exe e <package> -o<destination> **/*.exe -y. Never waits
// for it. False when the tool is missing, cannot be written or does not start.
bool LaunchExternalExtractor(const std::filesystem::path& package_file,
                             const std::filesystem::path& destination);

// Extracts every item of `package_file` with full stored paths into `destination`, replacing
// existing files. False when the package is not a regular file, the destination's last
// component has an extension, the archive cannot be read as a whole (not 7z, damaged headers,
// encryption, an unsupported method, a stream that does not decode, no items), or any item
// failed (a checksum error in one file, a name the file system refuses, an entry that would
// leave the destination). A failed item is never left in the destination.
bool ExtractArchiveFile(const std::filesystem::path& package_file,
                        const std::filesystem::path& destination,
                        SizeCallback total,
                        SizeCallback completed);

// The error of an extraction that has no private folder to write the package into (the work
// folder cannot be made: a full or read-only temporary folder): 2, as for a package that cannot
// be written, with `cause` (the folder's errno) as its cause. A full temporary folder thereby
// asks the user to check the disk, as a full data folder does.
StepError NoFolderFailure(std::error_code cause);

// How zip::Extract starts the console tool, for benchmarks that weigh what it costs: at idle
// priority (the default), at the normal priority, or not at all.
enum class ConsoleToolMode { kIdle, kNormalPriority, kNone };
void SetConsoleToolModeForTesting(ConsoleToolMode mode);

}  // namespace zip

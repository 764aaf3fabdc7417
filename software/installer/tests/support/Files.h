#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace test_support {

// The whole content of `path`; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Writes `bytes` as the whole of `path`, making the folders above it.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// The permission bits of `path` itself, a link not followed; 0 when it does not exist.
mode_t Mode(const std::filesystem::path& path);

// Every file, folder and link below `root`, links not followed: relative path -> "<dir>",
// "-> target", or for a file its size and a hash of its bytes, and with kRecorded whether its
// owner may run it ("x" or "-"). Empty when `root` does not exist. Two trees are alike when
// their snapshots are.
using TreeSnapshot = std::map<std::string, std::string>;
enum class RunBit { kIgnored, kRecorded };
TreeSnapshot Snapshot(const std::filesystem::path& root, RunBit run_bit = RunBit::kIgnored);

// Runs a shell command line made of test-controlled words, its output discarded; returns its
// exit status, -1 when it did not exit normally.
int Shell(const std::string& command);

// `path` in single quotes for a shell command line (test paths hold no single quote).
std::string Quote(const std::filesystem::path& path);

}  // namespace test_support

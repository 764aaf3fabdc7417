#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// The whole content of `path`; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Runs a shell command line made of test-controlled words, its output discarded; returns its
// exit status, -1 when it did not exit normally.
int Shell(const std::string& command);

// `path` in single quotes for a shell command line (test paths hold no single quote).
std::string Quote(const std::filesystem::path& path);

}  // namespace test_support

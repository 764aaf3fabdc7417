#pragma once

#include <filesystem>
#include <string>

// The in-process crash handler: on a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGTRAP) it writes one crash event envelope (the signal, the stack addresses and the last
// published scope) into the run folder with async-signal-safe calls only, then lets the
// signal take its previous course. The next run that starts reporting sends it.
namespace telemetry::crash {

// Installs the handlers once per process; later calls only move the target folder.
void Install(const std::filesystem::path& run_folder);

// Publishes the scope members (JSON object members without braces) that a crash event
// carries. Safe from any thread.
void PublishScope(const std::string& members);

}  // namespace telemetry::crash

#pragma once

// How every run of the installer ends, in every mode: the exit work that must be done (the wait
// for analytics hits in flight, at most 1500 ms; the flush of error reports and the install
// trace, at most 2 s; the standard streams), then _exit(0).
//
// The process never runs exit(): its teardown unloads the libraries (libcurl, its TLS library)
// under any thread still inside them, such as a resolver thread libcurl leaves behind or a
// download the close path does not wait for, and crashes instead of ending with 0. Every thread of
// ours has been stopped and joined by its owner before this, except the workers the close path
// leaves running on purpose.
[[noreturn]] void EndProcess();

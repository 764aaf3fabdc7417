#include "Installer/EndProcess.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "telemetry/Telemetry.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZELVON_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELVON_LEAK_CHECK 1
#endif
#endif
#ifdef ZELVON_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

void EndProcess() {
  ShutdownTelemetry();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#ifdef ZELVON_LEAK_CHECK
  // The sanitizer builds check for leaks at exit(), which this end skips.
  __lsan_do_leak_check();
#endif
  _exit(0);
}

#ifndef ZELVON_PLATFORM_RUNTIME_GLIBCCOMPAT_H_
#define ZELVON_PLATFORM_RUNTIME_GLIBCCOMPAT_H_

#include <cstdint>

// The C++ runtime is linked statically, and the build machine's copy was built against a glibc
// newer than the oldest one the executable supports (2.35). Its std::random_device calls
// arc4random, which glibc has only from 2.36 on; the shipped executable is linked with
// --wrap=arc4random, so that call lands here instead.
extern "C" {

// arc4random's contract: 32 bits from the kernel's generator; never fails (aborts when the
// kernel has no generator, as glibc's does).
std::uint32_t __wrap_arc4random();

}  // extern "C"

#endif  // ZELVON_PLATFORM_RUNTIME_GLIBCCOMPAT_H_

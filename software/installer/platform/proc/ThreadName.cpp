#include "platform/proc/ThreadName.h"

#include <pthread.h>

#include <string>

namespace platform::proc {

void SetCurrentThreadName(std::string_view name) {
  const std::string kept(name.substr(0, 15));
  pthread_setname_np(pthread_self(), kept.c_str());  // a name is a courtesy: failure is ignored
}

}  // namespace platform::proc

/* A libcurl for tests that notices being unloaded while a thread is still inside it. It is
 * libcurl itself (it links it, and every function it does not define is libcurl's own) with the
 * calls a thread can stay in for long counted on the way in and out; curl_global_init first
 * creates the file ZELVON_TESTING_TRIPWIRE_MARK names and waits ZELVON_TESTING_TRIPWIRE_INIT_MS
 * milliseconds, so that a test can end a process while a thread is still starting the network
 * library. When the process's teardown unloads it with a
 * thread inside, it says so on standard error and aborts. */
#define _GNU_SOURCE
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static atomic_int inside;

static void* Next(const char* name) {
  void* next = dlsym(RTLD_NEXT, name);
  if (next == NULL)
    abort();
  return next;
}

CURLcode curl_global_init(long flags) {
  atomic_fetch_add(&inside, 1);
  const char* mark = getenv("ZELVON_TESTING_TRIPWIRE_MARK");
  if (mark != NULL)
    close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const char* wait = getenv("ZELVON_TESTING_TRIPWIRE_INIT_MS");
  if (wait != NULL) {
    const long ms = atol(wait);
    const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
  }
  CURLcode (*next)(long) = (CURLcode(*)(long))Next("curl_global_init");
  const CURLcode result = next(flags);
  atomic_fetch_sub(&inside, 1);
  return result;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  atomic_fetch_add(&inside, 1);
  CURLMcode (*next)(CURLM*, int*) = (CURLMcode(*)(CURLM*, int*))Next("curl_multi_perform");
  const CURLMcode result = next(multi, running);
  atomic_fetch_sub(&inside, 1);
  return result;
}

CURLMcode curl_multi_poll(CURLM* multi,
                          struct curl_waitfd extra[],
                          unsigned int count,
                          int timeout_ms,
                          int* ready) {
  atomic_fetch_add(&inside, 1);
  CURLMcode (*next)(CURLM*, struct curl_waitfd[], unsigned int, int, int*) =
      (CURLMcode(*)(CURLM*, struct curl_waitfd[], unsigned int, int, int*))Next("curl_multi_poll");
  const CURLMcode result = next(multi, extra, count, timeout_ms, ready);
  atomic_fetch_sub(&inside, 1);
  return result;
}

__attribute__((destructor)) static void Unloaded(void) {
  if (atomic_load(&inside) == 0)
    return;
  static const char message[] = "tripwire: libcurl unloaded while a thread is inside it\n";
  (void)!write(2, message, sizeof message - 1);
  abort();
}

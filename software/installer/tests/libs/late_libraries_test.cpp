#include <cairo.h>
#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/libs/DesktopLibraries.h"

// This program calls GLib and cairo through generated slots (zelvon_late_libraries), as the
// installer does. Each case that needs the slots unfilled runs in a fresh process of its own
// (the death-test style re-runs this program for just that case).
// Weak: the directly linked twin this program is listed from has none.
extern "C" const platform::libs::LazyImports zelvon_lazy_imports __attribute__((weak));

namespace {

using platform::libs::LazyImports;
using platform::libs::LoadLazyImports;

// The file of the object the slot for `name` jumps to now.
std::string SlotTarget(std::string_view name) {
  for (std::uint64_t i = 0; i < zelvon_lazy_imports.symbol_count; ++i) {
    if (name == zelvon_lazy_imports.names[i]) {
      Dl_info info{};
      if (dladdr(zelvon_lazy_imports.slots[i], &info) == 0 || info.dli_fname == nullptr)
        return "?";
      return info.dli_fname;
    }
  }
  return "no slot";
}

bool InLibrary(std::string_view name, std::string_view library) {
  return SlotTarget(name).find(library) != std::string::npos;
}

[[noreturn]] void VariadicFirstCall() {
  const bool stub_before = !InLibrary("g_strdup_printf", "libglib-2.0");
  char* first = g_strdup_printf("%d|%s|%.3f|%ld|%.2f|%c", 42, "zelvon", 2.5, -7L, -0.75, 'z');
  const bool same = std::strcmp(first, "42|zelvon|2.500|-7|-0.75|z") == 0;
  const bool filled = InLibrary("g_strdup_printf", "libglib-2.0");
  char* second = g_strdup_printf("%.1f %s", 0.5, "again");
  const bool again = std::strcmp(second, "0.5 again") == 0;
  g_free(first);
  g_free(second);
  _exit(stub_before && same && filled && again ? 0 : 1);
}

[[noreturn]] void DoubleFirstCall() {
  const bool stub_before = !InLibrary("cairo_pattern_create_rgba", "libcairo");
  cairo_pattern_t* pattern = cairo_pattern_create_rgba(0.25, 0.5, 0.75, 0.125);
  double r = 0, g = 0, b = 0, a = 0;
  cairo_pattern_get_rgba(pattern, &r, &g, &b, &a);
  cairo_pattern_destroy(pattern);
  _exit(stub_before && r == 0.25 && g == 0.5 && b == 0.75 && a == 0.125 ? 0 : 1);
}

[[noreturn]] void ManyThreadsFirstCall() {
  if (InLibrary("g_strdup_printf", "libglib-2.0"))
    _exit(2);  // loaded already: not a first call
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      char* text = g_strdup_printf("%d:%.1f", t, t + 0.5);
      right += std::string(text) == std::to_string(t) + ":" + std::to_string(t) + ".5";
      g_free(text);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  _exit(right.load() == kThreads ? 0 : 1);
}

class LateLibrariesTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The first call, through the stub, reaches the function with every argument as given: a
// variadic call with integers, a string and doubles (the vector count in %al), then the same
// call straight through the filled slot.
TEST_F(LateLibrariesTest, FirstCallCarriesVariadicArguments) {
  EXPECT_EXIT(VariadicFirstCall(), ::testing::ExitedWithCode(0), "");
}

// Doubles in vector registers survive the stub.
TEST_F(LateLibrariesTest, FirstCallCarriesDoubles) {
  EXPECT_EXIT(DoubleFirstCall(), ::testing::ExitedWithCode(0), "");
}

// Threads that all make their first call at once each get their answer; the libraries load
// once.
TEST_F(LateLibrariesTest, FirstCallsFromManyThreadsAtOnce) {
  EXPECT_EXIT(ManyThreadsFirstCall(), ::testing::ExitedWithCode(0), "");
}

// Loading up front fills every slot with its library's function.
TEST_F(LateLibrariesTest, LoadingFillsEverySlot) {
  std::string error;
  ASSERT_TRUE(platform::libs::WaitForDesktopLibraries(error)) << error;
  ASSERT_GT(zelvon_lazy_imports.symbol_count, 0u);
  for (std::uint64_t i = 0; i < zelvon_lazy_imports.symbol_count; ++i) {
    const std::string name = zelvon_lazy_imports.names[i];
    const char* library = name.starts_with("cairo_") ? "libcairo" : "libglib-2.0";
    EXPECT_TRUE(InLibrary(name, library)) << name << " -> " << SlotTarget(name);
  }
}

// A missing library or function names itself, and no slot changes.
TEST_F(LateLibrariesTest, MissingLibraryOrFunctionChangesNoSlot) {
  int stub_a = 0;
  int stub_b = 0;
  struct Case {
    const char* what;
    std::vector<const char*> sonames;
    std::vector<const char*> names;
    std::vector<std::uint32_t> owners;
    const char* reason;
  };
  const Case cases[] = {
      {"missing library",
       {"libglib-2.0.so.0", "libzelvon-missing.so.1"},
       {"g_strdup", "g_free"},
       {0, 1},
       "libzelvon-missing.so.1"},
      {"missing function",
       {"libglib-2.0.so.0"},
       {"g_strdup", "zelvon_no_such_function"},
       {0, 0},
       "libglib-2.0.so.0: no function zelvon_no_such_function"},
  };
  for (const Case& c : cases) {
    void* slots[2] = {&stub_a, &stub_b};
    const LazyImports imports{c.sonames.size(), c.sonames.data(), c.names.size(),
                              c.names.data(),   c.owners.data(),  slots};
    std::string error;
    EXPECT_FALSE(LoadLazyImports(imports, error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(slots[0], &stub_a) << c.what;
    EXPECT_EQ(slots[1], &stub_b) << c.what;
  }
}

}  // namespace

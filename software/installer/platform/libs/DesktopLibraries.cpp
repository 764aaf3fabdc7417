#include "platform/libs/DesktopLibraries.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

extern "C" {
// Defined by the generated slots; absent (null) in a program linked directly.
extern const platform::libs::LazyImports zelvon_lazy_imports __attribute__((weak));
void zelvon_lazy_resolve_all() noexcept;
}

namespace platform::libs {
namespace {

// Never destroyed: a thread may still be loading while the process exits.
struct Loader {
  std::once_flag once;
  bool ok = false;
  std::string error;
  std::atomic<bool> loaded{false};
};

Loader& TheLoader() {
  static Loader* loader = new Loader;
  return *loader;
}

}  // namespace

bool LoadLazyImports(const LazyImports& imports, std::string& error) {
  std::vector<void*> handles(imports.library_count);
  for (std::uint64_t i = 0; i < imports.library_count; ++i) {
    handles[i] = dlopen(imports.sonames[i], RTLD_NOW | RTLD_LOCAL);
    if (handles[i] == nullptr) {
      const char* why = dlerror();
      error = why != nullptr ? why : imports.sonames[i];
      return false;
    }
  }
  std::vector<void*> found(imports.symbol_count);
  for (std::uint64_t i = 0; i < imports.symbol_count; ++i) {
    const std::uint32_t owner = imports.owners[i];
    found[i] = owner < imports.library_count ? dlsym(handles[owner], imports.names[i]) : nullptr;
    if (found[i] == nullptr) {
      error = std::string(owner < imports.library_count ? imports.sonames[owner] : "?") +
              ": no function " + imports.names[i];
      return false;
    }
  }
  // A slot is one aligned word: a thread that reads it sees either the stub (which waits for
  // the loading to end) or the function.
  for (std::uint64_t i = 0; i < imports.symbol_count; ++i)
    std::atomic_ref<void*>(imports.slots[i]).store(found[i], std::memory_order_release);
  return true;
}

bool WaitForDesktopLibraries(std::string& error) {
  Loader& loader = TheLoader();
  std::call_once(loader.once, [&loader] {
    const LazyImports* imports = &zelvon_lazy_imports;
    loader.ok = imports == nullptr || LoadLazyImports(*imports, loader.error);
    loader.loaded = loader.ok;
  });
  if (!loader.ok)
    error = loader.error;
  return loader.ok;
}

bool DesktopLibrariesLoaded() {
  return &zelvon_lazy_imports == nullptr || TheLoader().loaded.load();
}

}  // namespace platform::libs

// Called by a slot's first stub, on whatever thread makes the first call: a program that cannot
// load the libraries its code calls cannot go on.
// Nothing may unwind into the stub, which has no unwind information.
extern "C" void zelvon_lazy_resolve_all() noexcept {
  try {
    std::string error;
    if (platform::libs::WaitForDesktopLibraries(error))
      return;
    std::fprintf(stderr, "Installer: %s\n", error.c_str());
  } catch (...) {
    std::fprintf(stderr, "Installer: out of memory loading the desktop's libraries\n");
  }
  std::fflush(stderr);
  _exit(127);
}

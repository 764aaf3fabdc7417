#include "platform/libs/DesktopLibraries.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/libs/LateLibrary.h"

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
  std::vector<LateFunction> functions(imports.symbol_count);
  for (std::uint64_t i = 0; i < imports.symbol_count; ++i) {
    functions[i] = LateSlot(imports.names[i], imports.slots[i]);
    if (imports.owners[i] >= imports.library_count) {
      error = std::string("no library for the function ") + imports.names[i];
      return false;
    }
  }
  // Every library is found in load order before any slot changes: a thread that reads a slot
  // meanwhile sees the stub (which waits for the loading to end) or the function.
  std::vector<void*> found(imports.symbol_count);
  for (std::uint64_t library = 0; library < imports.library_count; ++library) {
    std::vector<LateFunction> own;
    std::vector<std::uint64_t> where;
    for (std::uint64_t i = 0; i < imports.symbol_count; ++i) {
      if (imports.owners[i] == library) {
        own.push_back(functions[i]);
        where.push_back(i);
      }
    }
    std::vector<void*> own_found(own.size());
    if (FindLate(imports.sonames[library], own, own_found, error) == nullptr)
      return false;
    for (std::size_t k = 0; k < own.size(); ++k)
      found[where[k]] = own_found[k];
  }
  FillLate(functions, found);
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

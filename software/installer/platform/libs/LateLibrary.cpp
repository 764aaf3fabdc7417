#include "platform/libs/LateLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <vector>

namespace platform::libs {

void* FindLate(const char* soname,
               std::span<const LateFunction> functions,
               std::span<void*> found,
               std::string& error) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : std::string(soname) + ": cannot be opened";
    return nullptr;
  }
  for (std::size_t i = 0; i < functions.size(); ++i) {
    // Plain dlsym, never a versioned lookup: distributions differ in whether they version a
    // library's symbols.
    found[i] = dlsym(library, functions[i].name);
    if (found[i] == nullptr) {
      error = std::string(soname) + ": no function " + functions[i].name;
      dlclose(library);
      return nullptr;
    }
  }
  return library;
}

LateFunction LateSlot(const char* name, void*& slot) {
  return {name, &slot, [](void* word, void* address) {
            std::atomic_ref<void*>(*static_cast<void**>(word))
                .store(address, std::memory_order_release);
          }};
}

void FillLate(std::span<const LateFunction> functions, std::span<void* const> found) {
  for (std::size_t i = 0; i < functions.size(); ++i)
    functions[i].fill(functions[i].slot, found[i]);
}

void* LoadLate(std::span<const char* const> sonames,
               std::span<const LateFunction> functions,
               std::string& error) {
  std::vector<void*> found(functions.size());
  error.clear();
  for (const char* soname : sonames) {
    std::string why;
    if (void* library = FindLate(soname, functions, found, why)) {
      FillLate(functions, found);
      error.clear();
      return library;
    }
    error += (error.empty() ? "" : "; ") + why;
  }
  if (error.empty())
    error = "no library to try";
  return nullptr;
}

}  // namespace platform::libs

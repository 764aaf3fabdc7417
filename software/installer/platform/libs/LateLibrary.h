#pragma once

#include <span>
#include <string>
#include <type_traits>

// The one way this program loads a library late, after start-up instead of before main: a
// table of the functions it calls, each with the slot its address goes to, looked up in the
// first of a list of sonames that has them all. All or nothing: a library that lacks one
// function changes no slot. The desktop's libraries (DesktopLibraries.h, with slots generated
// for every call the program makes), libcurl, libcrypto's SHA-512 and libXrandr all load this
// way; a loaded library stays loaded for the life of the process.
namespace platform::libs {

// A function to look up, the slot that receives its address, and how the slot is written.
struct LateFunction {
  const char* name;
  void* slot;
  void (*fill)(void* slot, void* address);
};

// A typed function pointer as the slot: Late("curl_easy_init", api.easy_init). The address is
// stored as the pointer's own type (POSIX gives function and data pointers one
// representation, which dlsym relies on too).
template <typename Function>
requires std::is_function_v<std::remove_pointer_t<Function>> LateFunction Late(const char* name,
                                                                               Function& slot) {
  return {name, &slot, [](void* typed, void* address) {
            *static_cast<Function*>(typed) = reinterpret_cast<Function>(address);
          }};
}

// One word of a table of slots that other threads may read while it is filled (the generated
// slots of DesktopLibraries.h): stored whole, so that a reader sees its old target or the new
// one, never a mix.
LateFunction LateSlot(const char* name, void*& slot);

// Opens `soname` (RTLD_NOW | RTLD_LOCAL) and looks every function up in it into `found`, in
// the same order, changing no slot. The library's handle; null when it does not open or lacks
// a function, with the reason in `error` ("<soname>: no function <name>", or the loader's own)
// and the library closed again.
void* FindLate(const char* soname,
               std::span<const LateFunction> functions,
               std::span<void*> found,
               std::string& error);

// Puts each of `found` into its function's slot.
void FillLate(std::span<const LateFunction> functions, std::span<void* const> found);

// FindLate with each of `sonames` in turn; the first that has every function fills the slots
// and its handle is returned. Null when none does, with each one's reason in `error`, joined
// by "; ".
void* LoadLate(std::span<const char* const> sonames,
               std::span<const LateFunction> functions,
               std::string& error);

}  // namespace platform::libs

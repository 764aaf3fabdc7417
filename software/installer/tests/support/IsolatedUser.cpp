#include "support/IsolatedUser.h"

namespace test_support {

namespace fs = std::filesystem;

IsolatedUser::IsolatedUser(fs::path root) : root_(std::move(root)) {}

void IsolatedUser::Make() const {
  fs::remove_all(home());
  fs::remove_all(tmp());
  for (const fs::path& dir : {config(), data(), state(), runtime(), tmp()})
    fs::create_directories(dir);
  fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
}

std::map<std::string, std::string> IsolatedUser::Environment() const {
  return {
      {"HOME", home().string()},
      {"XDG_CONFIG_HOME", config().string()},
      {"XDG_DATA_HOME", data().string()},
      {"XDG_STATE_HOME", state().string()},
      {"XDG_RUNTIME_DIR", runtime().string()},
      {"TMPDIR", tmp().string()},
  };
}

}  // namespace test_support

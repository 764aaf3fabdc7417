#include "platform/proc/InstanceGuard.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/fs/PrivateFiles.h"

namespace platform::proc {
namespace {

using fs::UniqueFd;

// A holder of ours listens right after it binds; a name that still refuses connections after
// these attempts is bound by someone who never listens.
constexpr int kConnectAttempts = 20;
constexpr auto kConnectPause = std::chrono::milliseconds(5);

struct Address {
  sockaddr_un address{};
  socklen_t length = 0;
};

Address AbstractAddress(std::string_view guard_name) {
  Address result;
  result.address.sun_family = AF_UNIX;
  const std::string name = InstanceSocketName(guard_name);
  const std::size_t length = std::min(name.size(), sizeof result.address.sun_path - 1);
  // sun_path[0] stays NUL: the abstract namespace, no file anywhere.
  std::memcpy(result.address.sun_path + 1, name.data(), length);
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  return result;
}

const sockaddr* AsSockaddr(const Address& address) {
  return reinterpret_cast<const sockaddr*>(&address.address);
}

// Whether the process listening on the name runs as this user. False also when that cannot be
// told: a name bound without listening, or a holder whose queue is full, is not taken for ours.
bool HolderIsOurs(const Address& address) {
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe)
      return false;
    if (::connect(probe.get(), AsSockaddr(address), address.length) == 0) {
      ucred peer{};
      socklen_t size = sizeof peer;
      return ::getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
             peer.uid == ::geteuid();
    }
    if (errno != ECONNREFUSED)
      return false;
    std::this_thread::sleep_for(kConnectPause);
  }
  return false;
}

// A folder that only this user can write, found from the uid alone.
std::filesystem::path PrivateLockFolder() {
  const uid_t uid = ::geteuid();
  const std::filesystem::path runtime = "/run/user/" + std::to_string(uid);
  if (fs::IsPrivateFolder(runtime))
    return runtime;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  const std::filesystem::path home = found->pw_dir != nullptr ? found->pw_dir : "";
  if (home.is_absolute() && fs::IsPrivateFolder(home))
    return home;
  return {};
}

}  // namespace

std::string InstanceSocketName(std::string_view name) {
  return std::string(name) + "/" + std::to_string(::geteuid());
}

std::string InstanceLockPath(std::string_view file_name) {
  const std::filesystem::path folder = PrivateLockFolder();
  return folder.empty() ? std::string() : (folder / file_name).string();
}

bool TakeInstanceGuard(std::string_view name,
                       std::string_view lock_file_name,
                       InstanceGuard& held,
                       std::error_code& error) {
  InstanceGuard guard;
  if (const std::string path = InstanceLockPath(lock_file_name); !path.empty()) {
    std::error_code lock_error;  // a lock file that cannot be had blocks nobody
    guard.lock_file = fs::TryLockFile(path, lock_error);
    if (lock_error == std::errc::operation_would_block) {
      error = std::make_error_code(std::errc::file_exists);
      return false;
    }
  }
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) {
    error = std::error_code(errno, std::system_category());
    return false;
  }
  const Address address = AbstractAddress(name);
  if (::bind(socket.get(), AsSockaddr(address), address.length) == 0) {
    if (::listen(socket.get(), SOMAXCONN) != 0) {
      error = std::error_code(errno, std::system_category());
      return false;
    }
    guard.socket = std::move(socket);
  } else if (errno == EADDRINUSE && HolderIsOurs(address)) {
    error = std::make_error_code(std::errc::file_exists);
    return false;
  }
  // A name held by another account leaves the lock file to guard alone.
  held = std::move(guard);
  return true;
}

}  // namespace platform::proc

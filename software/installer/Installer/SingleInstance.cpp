#include "Installer/SingleInstance.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "system/WindowsCategory.h"

namespace {

namespace fs = std::filesystem;
using platform::fs::UniqueFd;

constexpr char kMutexName[] = "Zelvon installer";
constexpr char kLockFileName[] = ".Zelvon installer.lock";
// A holder of ours listens right after it binds; a name that still refuses connections after
// these attempts is bound by someone who never listens.
constexpr int kConnectAttempts = 20;
constexpr auto kConnectPause = std::chrono::milliseconds(5);

struct Address {
  sockaddr_un address{};
  socklen_t length = 0;
};

Address AbstractAddress() {
  Address result;
  result.address.sun_family = AF_UNIX;
  const std::string name = SingleInstanceName();
  // sun_path[0] stays NUL: the abstract namespace, no file anywhere.
  std::memcpy(result.address.sun_path + 1, name.data(), name.size());
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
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
fs::path PrivateLockFolder() {
  const uid_t uid = ::geteuid();
  const fs::path runtime = "/run/user/" + std::to_string(uid);
  if (platform::fs::IsPrivateFolder(runtime))
    return runtime;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  const fs::path home = found->pw_dir != nullptr ? found->pw_dir : "";
  if (home.is_absolute() && platform::fs::IsPrivateFolder(home))
    return home;
  return {};
}

}  // namespace

std::string SingleInstanceName() {
  return std::string(kMutexName) + "/" + std::to_string(::geteuid());
}

std::string SingleInstanceLockPath() {
  const fs::path folder = PrivateLockFolder();
  return folder.empty() ? std::string() : (folder / kLockFileName).string();
}

bool TakeSingleInstanceLock(SingleInstanceGuard& held, std::error_code& error) {
  SingleInstanceGuard guard;
  if (const std::string path = SingleInstanceLockPath(); !path.empty()) {
    std::error_code lock_error;  // a lock file that cannot be had blocks nobody
    guard.lock_file = platform::fs::TryLockFile(path, lock_error);
    if (lock_error == std::errc::operation_would_block) {
      error = WindowsError(EEXIST);
      return false;
    }
  }
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) {
    error = LastWindowsError();
    return false;
  }
  const Address address = AbstractAddress();
  if (::bind(socket.get(), AsSockaddr(address), address.length) == 0) {
    if (::listen(socket.get(), SOMAXCONN) != 0) {
      error = LastWindowsError();
      return false;
    }
    guard.socket = std::move(socket);
  } else if (errno == EADDRINUSE && HolderIsOurs(address)) {
    error = WindowsError(EEXIST);
    return false;
  }
  // A name held by another account leaves the lock file to guard alone.
  held = std::move(guard);
  return true;
}

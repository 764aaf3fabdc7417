#include "platform/shell/MimeApps.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/fs/PrivateFiles.h"
#include "platform/fs/UserDirs.h"

namespace platform::shell {
namespace {

namespace fs = std::filesystem;

// A user's list is a few kilobytes; a larger one is not ours to rewrite.
constexpr std::uintmax_t kMaxListBytes = 1 << 20;

bool IsApplicationGroup(std::string_view header) {
  return header == "[Default Applications]" || header == "[Added Associations]";
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// `value` ("a.desktop;b.desktop;") without `id`; empty when nothing else is left.
std::string WithoutEntry(std::string_view value, std::string_view id) {
  std::string kept;
  while (!value.empty()) {
    const std::size_t end = value.find(';');
    const std::string_view entry = Trimmed(value.substr(0, end));
    if (!entry.empty() && entry != id) {
      kept += entry;
      kept += ';';
    }
    value = end == std::string_view::npos ? std::string_view{} : value.substr(end + 1);
  }
  return kept;
}

bool ForgetIn(const fs::path& file, std::string_view desktop_id) {
  std::error_code ec;
  struct stat info {};
  if (stat(file.c_str(), &info) != 0)
    return errno == ENOENT;
  if (!S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > kMaxListBytes)
    return false;
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad())
    return false;
  const std::string changed = WithoutApplication(text, desktop_id);
  if (changed == text)
    return true;
  // A list reached through a link (kept with the user's other settings) is replaced where it is.
  const fs::path target = fs::canonical(file, ec);
  return !ec && platform::fs::WriteFileAtomically(target, changed, info.st_mode & 07777, ec);
}

}  // namespace

std::string WithoutApplication(std::string_view text, std::string_view desktop_id) {
  std::string out;
  bool in_group = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    const std::string_view ending = end == std::string_view::npos ? "" : "\n";
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const bool cr = line.ends_with('\r');
    const std::string_view body = cr ? line.substr(0, line.size() - 1) : line;
    if (!body.empty() && body.front() == '[') {
      in_group = IsApplicationGroup(Trimmed(body));
    } else if (const std::size_t equals = body.find('=');
               in_group && equals != std::string_view::npos && body.front() != '#') {
      const std::string_view value = body.substr(equals + 1);
      const std::string all = WithoutEntry(value, {});
      const std::string kept = WithoutEntry(value, desktop_id);
      if (kept != all) {
        // The key and its blanks stay; a key that named only the application goes.
        const std::size_t lead = std::min(body.find_first_not_of(" \t", equals + 1), body.size());
        if (!kept.empty())
          out.append(body.substr(0, lead)).append(kept).append(cr ? "\r" : "").append(ending);
        continue;
      }
    }
    out.append(line).append(ending);
  }
  return out;
}

bool ForgetApplication(std::string_view desktop_id) {
  bool done = ForgetIn(platform::fs::UserConfigDir() / "mimeapps.list", desktop_id);
  done =
      ForgetIn(platform::fs::UserDataDir() / "applications" / "mimeapps.list", desktop_id) && done;
  return done;
}

}  // namespace platform::shell

// resource-dump TYPE ID FILE: writes the resource embedded at build time (as the installer
// carries it) to FILE, mode 0755. Exit 1 when there is no such resource or FILE cannot be
// written.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "resources/Resources.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: resource-dump TYPE ID FILE\n");
    return 2;
  }
  const auto bytes = resources::Find(argv[1], std::atoi(argv[2]));
  if (bytes.empty()) {
    std::fprintf(stderr, "resource-dump: no resource %s %s\n", argv[1], argv[2]);
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  std::error_code ec;
  std::filesystem::permissions(argv[3], std::filesystem::perms(0755), ec);
  if (!out || ec) {
    std::fprintf(stderr, "resource-dump: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}

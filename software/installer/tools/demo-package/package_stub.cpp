// The executable stub in front of the demo browser package: the package is a 7z archive that
// the installer finds behind it. Run on its own, it only says what it is.
#include <cstdio>

int main() {
  std::puts("This is a Zelvon browser package. The Zelvon installer unpacks and installs it.");
  return 1;
}

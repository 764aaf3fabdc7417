// x11-driver --display :99 COMMAND...: real input and screenshots on an X display.
//   wait TITLE MS        prints the window's id once a mapped window has that title
//   click TITLE X Y      left click at (X, Y) of the window
//   key KEYSYM           presses and releases a key ("Return", "Escape")
//   shot TITLE FILE      saves the window's pixels as PNG
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "X11Driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  if (args.size() >= 2 && args[0] == "--display") {
    display = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  auto driver = x11_driver::Driver::Open(display);
  if (!driver || args.empty()) {
    std::fprintf(stderr, "x11-driver: no display with XTest, or no command\n");
    return 2;
  }
  auto window = [&](const std::string& title) {
    return driver->WaitForWindow(title, std::chrono::milliseconds(5000));
  };
  const std::string& cmd = args[0];
  if (cmd == "wait" && args.size() == 3) {
    unsigned long w =
        driver->WaitForWindow(args[1], std::chrono::milliseconds(std::atoi(args[2].c_str())));
    if (!w)
      return 1;
    std::printf("%lu\n", w);
    return 0;
  }
  if (cmd == "click" && args.size() == 4) {
    unsigned long w = window(args[1]);
    return w && driver->Click(w, std::atoi(args[2].c_str()), std::atoi(args[3].c_str())) ? 0 : 1;
  }
  if (cmd == "key" && args.size() == 2)
    return driver->Key(args[1]) ? 0 : 1;
  if (cmd == "shot" && args.size() == 3) {
    unsigned long w = window(args[1]);
    auto bitmap = w ? driver->Capture(w) : std::nullopt;
    return bitmap && !bitmap->WritePng(args[2]) ? 0 : 1;
  }
  std::fprintf(stderr, "x11-driver: unknown command\n");
  return 2;
}

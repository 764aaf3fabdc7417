#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

// An X server of our own (Xvfb), on a display number it picks itself; ended when destroyed.
// It resets, as an X server does by default, whenever its last client leaves. display() is
// empty when it did not start.
class Xvfb {
 public:
  explicit Xvfb(const std::string& screen = "1280x1024x24");
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace test_support

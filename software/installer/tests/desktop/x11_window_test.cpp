#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc/Spawn.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/Loop.h"
#include "platform/ui/StartupTrace.h"
#include "platform/ui/TopLevelWindow.h"
#include "platform/ui/X11Desktop.h"
#include "tools/x11-driver/X11Driver.h"

// Last: Xlib defines macros (None, Bool) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The X11 desktop on a real X server (Xvfb, no window manager): what the window manager and
// the screen see of a window, with shared-memory images and without them.
namespace {

using namespace std::chrono_literals;
using platform::ui::Key;
using platform::ui::Loop;
using platform::ui::TopLevelWindow;

constexpr const char* kTitle = "Okno – zkouška";

class RecordingWindow : public TopLevelWindow {
 public:
  RecordingWindow() : TopLevelWindow(kTitle, {200, 100}) {}
  void OnPaint(platform::gfx::Canvas& canvas) override {
    TopLevelWindow::OnPaint(canvas);
    canvas.FillRect({50, 40, 20, 20}, 0xFFCC0000);
  }
  bool OnKeyDown(Key key) override {
    keys.push_back(key);
    return true;
  }
  void OnLButtonDown(platform::gfx::Point point) override { presses.push_back(point); }
  void OnCloseRequest() override { ++close_requests; }

  std::vector<Key> keys;
  std::vector<platform::gfx::Point> presses;
  int close_requests = 0;
};

// Xvfb on a free display (with or without MIT-SHM), this process's loop on it, one window.
class X11WindowTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    for (int n = 150 + getpid() % 50; display_.empty(); ++n) {
      if (!std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        display_ = ":" + std::to_string(n);
    }
    std::vector<std::string> argv{"/usr/bin/Xvfb", display_,    "-screen", "0",
                                  "1280x1024x24",  "-nolisten", "tcp"};
    if (!GetParam()) {
      argv.push_back("-extension");
      argv.push_back("MIT-SHM");
    }
    ASSERT_FALSE(platform::proc::SpawnChild(argv, {}, &xvfb_));
    ASSERT_TRUE(Until([&] { return (driver_ = x11_driver::Driver::Open(display_)) != nullptr; }));
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("ZELVON_UI");
    loop_ = std::make_unique<Loop>();
    window_ = std::make_unique<RecordingWindow>();
    window_->Show();
    ASSERT_TRUE(Until([&] {
      native_ = driver_->WaitForWindow(kTitle, 0ms);
      return native_ != 0 && Shot() == 0xFFCC0000u;
    }));
  }
  void TearDown() override {
    window_.reset();
    loop_.reset();
    driver_.reset();
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }
  // Serves the loop until `done` holds (10 s at most).
  bool Until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit)
        return false;
      if (loop_)
        loop_->RunPending();
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // The on-screen pixel in the middle of the red square.
  std::uint32_t Shot() {
    auto shot = driver_->Capture(native_);
    return shot ? shot->Pixel(60, 50) : 0;
  }
  platform::ui::X11Desktop& Desktop() {
    return dynamic_cast<platform::ui::X11Desktop&>(loop_->desktop());
  }

  std::string display_;
  pid_t xvfb_ = -1;
  std::unique_ptr<x11_driver::Driver> driver_;
  std::unique_ptr<Loop> loop_;
  std::unique_ptr<RecordingWindow> window_;
  unsigned long native_ = 0;
};

// The picture reaches the screen through shared memory where the server offers it and through
// plain images where it does not; the window is centred, undecorated, titled and has an icon.
TEST_P(X11WindowTest, ShowsItsPictureAndProperties) {
  EXPECT_EQ(Desktop().SharesMemory(), GetParam());
  EXPECT_EQ(window_->ScreenPixelForTesting(60, 50), 0xFFCC0000u);
  EXPECT_EQ(window_->ScreenPixelForTesting(5, 5), 0xFFFFFFFFu);
  auto geometry = driver_->Geometry(native_);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->left, (1280 - 200) / 2);
  EXPECT_EQ(geometry->top, (1024 - 100) / 2);
  EXPECT_EQ(geometry->Width(), 200);

  EXPECT_EQ(driver_->Title(native_), kTitle);
  const auto motif = driver_->Property32(native_, "_MOTIF_WM_HINTS");
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_EQ(motif[0] & 2, 2u);  // decorations given ...
  EXPECT_EQ(motif[2], 0u);      // ... and none
  const auto protocols = driver_->Property32(native_, "WM_PROTOCOLS");
  EXPECT_EQ(protocols.size(), 1u);

  platform::gfx::Bitmap icon(16, 8, 0x80800000);  // half-transparent red, premultiplied
  window_->SetIcon(icon);
  ASSERT_TRUE(Until([&] { return !driver_->Property32(native_, "_NET_WM_ICON").empty(); }));
  const auto data = driver_->Property32(native_, "_NET_WM_ICON");
  ASSERT_EQ(data.size(), 2u + 16 * 8);
  EXPECT_EQ(data[0], 16u);
  EXPECT_EQ(data[1], 8u);
  EXPECT_EQ(data[2], 0x80FF0000u);  // straight alpha

  // A later frame replaces the earlier one on the screen.
  struct Blue : platform::ui::Window {
    using Window::Window;
    void OnPaint(platform::gfx::Canvas& canvas) override {
      canvas.FillRect({0, 0, 20, 20}, 0xFF0000CC);
    }
  } blue(window_.get(), 1, {50, 40, 70, 60});
  EXPECT_TRUE(Until([&] { return Shot() == 0xFF0000CCu; }));
}

// The older WM_NAME carries a Latin-1 title as a STRING and any other as Xlib encodes it.
TEST_P(X11WindowTest, TitlesReachWmName) {
  ::Display* display = XOpenDisplay(display_.c_str());
  ASSERT_NE(display, nullptr);
  auto wm_name = [&](std::string* value) {
    XTextProperty text{};
    if (XGetWMName(display, native_, &text) == 0)
      return Atom{0};
    if (value != nullptr)
      value->assign(reinterpret_cast<const char*>(text.value), text.nitems);
    XFree(text.value);
    return text.encoding;
  };
  const Atom compound = XInternAtom(display, "COMPOUND_TEXT", False);
  EXPECT_EQ(wm_name(nullptr), compound);  // "Okno – zkouška" is not Latin-1
  window_->SetText("Instalátor\t2");
  std::string value;
  ASSERT_TRUE(Until([&] { return wm_name(&value) == XA_STRING; }));
  EXPECT_EQ(value, "Instal\xE1tor\t2");
  EXPECT_EQ(driver_->Title(native_), "Instalátor\t2");
  window_->SetText("Zkouška");
  ASSERT_TRUE(Until([&] { return wm_name(nullptr) == compound; }));
  XCloseDisplay(display);
}

// A 20x20 square painted in `colour` (ARGB), blue at first.
struct ColourSquare : platform::ui::Window {
  using Window::Window;
  std::uint32_t colour = 0xFF0000CC;
  void OnPaint(platform::gfx::Canvas& canvas) override { canvas.FillRect({0, 0, 20, 20}, colour); }
};

// A call registered with CallOnFirstFrame runs once, at the next frame that reaches the server,
// with or without the tracing variable.
TEST_P(X11WindowTest, FirstFrameCallRunsOnceAtTheNextFrame) {
  static int calls = 0;
  calls = 0;
  platform::ui::CallOnFirstFrame([] { ++calls; });
  ColourSquare square(window_.get(), 1, {50, 40, 70, 60});
  ASSERT_TRUE(Until([&] { return Shot() == 0xFF0000CCu; }));
  EXPECT_EQ(calls, 1);
  square.colour = 0xFF00CC00;
  square.Invalidate();
  ASSERT_TRUE(Until([&] { return Shot() == 0xFF00CC00u; }));
  EXPECT_EQ(calls, 1);
}

// With ZELVON_TRACE_STARTUP=1 the first frame that reaches the server writes a line with the
// time since the process started and the monotonic clock's reading, and, being drawn, the same
// as the first drawn frame; later frames write none.
TEST_P(X11WindowTest, StartupTraceLineAtTheFirstFrame) {
  char path[] = "/tmp/startup-trace.XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(file, 2);
  setenv("ZELVON_TRACE_STARTUP", "1", 1);
  platform::ui::RestartStartupTraceForTesting();
  timespec before{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  ColourSquare square(window_.get(), 1, {50, 40, 70, 60});
  const bool first = Until([&] { return Shot() == 0xFF0000CCu; });
  square.colour = 0xFF00CC00;
  square.Invalidate();
  const bool second = Until([&] { return Shot() == 0xFF00CC00u; });
  unsetenv("ZELVON_TRACE_STARTUP");
  platform::ui::RestartStartupTraceForTesting();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);

  std::string text(4096, '\0');
  text.resize(static_cast<std::size_t>(pread(file, text.data(), text.size(), 0)));
  close(file);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      text, match,
      std::regex(R"(startup: first frame ([0-9]+\.[0-9]) ms \(monotonic ([0-9]+\.[0-9]{6})\)\n)"
                 R"(startup: drawn frame [0-9]+\.[0-9] ms \(monotonic [0-9]+\.[0-9]{6}\)\n)")))
      << text;
  EXPECT_GT(std::stod(match[1]), 0.0);
  const double at = std::stod(match[2]);
  timespec after{};
  clock_gettime(CLOCK_MONOTONIC, &after);
  EXPECT_GE(at, before.tv_sec + before.tv_nsec / 1e9 - 1e-6);
  EXPECT_LE(at, after.tv_sec + after.tv_nsec / 1e9 + 1e-6);
}

// Standard error into a file and the start-up trace on, for the life of the object.
class TraceCapture {
 public:
  TraceCapture() {
    char path[] = "/tmp/startup-trace.XXXXXX";
    file_ = mkstemp(path);
    if (file_ >= 0)
      unlink(path);
    std::fflush(stderr);
    saved_ = dup(2);
    if (file_ >= 0)
      dup2(file_, 2);
    setenv("ZELVON_TRACE_STARTUP", "1", 1);
    platform::ui::RestartStartupTraceForTesting();
  }
  ~TraceCapture() {
    Stop();
    if (file_ >= 0)
      close(file_);
  }
  // Ends the capture and returns what was written.
  std::string Stop() {
    if (saved_ >= 0) {
      unsetenv("ZELVON_TRACE_STARTUP");
      platform::ui::RestartStartupTraceForTesting();
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
    std::string text(4096, '\0');
    const ssize_t got = file_ >= 0 ? pread(file_, text.data(), text.size(), 0) : 0;
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
  }

 private:
  int file_ = -1;
  int saved_ = -1;
};

// A picture shown early (before the loop exists) is on the screen, centred, when ShowEarly
// returns, without its pixels being copied or written (they are read-only here, as the
// executable's are); the loop takes that desktop over, and the first window of the same title
// and size takes the window over: no second window, and its first drawn frame replaces the
// picture. The trace counts the picture as the first frame and the window's own as the first
// drawn one.
TEST_P(X11WindowTest, EarlyPictureIsTakenOverByTheFirstWindow) {
  window_.reset();
  loop_.reset();
  TraceCapture trace;

  constexpr char kEarly[] = "Brzy";
  constexpr std::size_t kBytes = 200 * 100 * 4;
  void* pages = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  auto* pixels = static_cast<std::uint32_t*>(pages);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x)
      pixels[y * 200 + x] = y >= 10 && y < 30 ? 0xFF00AA00 : 0xFFFFFFFF;
  }
  ASSERT_EQ(mprotect(pages, kBytes, PROT_READ), 0);
  const std::span<const std::uint32_t> picture(pixels, 200 * 100);

  platform::ui::Desktop* early = platform::ui::Desktop::OpenEarly();
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(platform::ui::Desktop::OpenEarly(), early);
  EXPECT_FALSE(early->ShowEarly(kEarly, {200, 101}, picture));
  const bool shown_early = early->ShowEarly(kEarly, {200, 100}, picture);
  // The loop takes the early desktop over before anything here can stop the test, so that no
  // later test's loop finds it.
  loop_ = std::make_unique<Loop>();
  EXPECT_EQ(&loop_->desktop(), early);
  ASSERT_TRUE(shown_early);
  const unsigned long shown = driver_->WaitForWindow(kEarly, 5000ms);
  ASSERT_NE(shown, 0u);
  const auto shot = driver_->Capture(shown);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->Pixel(100, 20), 0xFF00AA00u);
  EXPECT_EQ(shot->Pixel(100, 50), 0xFFFFFFFFu);
  auto geometry = driver_->Geometry(shown);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->left, (1280 - 200) / 2);
  EXPECT_EQ(geometry->top, (1024 - 100) / 2);

  // Another size gets a window of its own.
  TopLevelWindow other(kEarly, {200, 101});
  EXPECT_NE(other.native_window(), shown);
  struct Drawn : TopLevelWindow {
    Drawn(const char* title) : TopLevelWindow(title, {200, 100}) {}
    void OnPaint(platform::gfx::Canvas& canvas) override {
      TopLevelWindow::OnPaint(canvas);
      canvas.FillRect({50, 40, 20, 20}, 0xFFCC0000);
    }
  } drawn(kEarly);
  EXPECT_EQ(drawn.native_window(), shown);
  drawn.Show();
  native_ = shown;
  ASSERT_TRUE(Until([&] { return Shot() == 0xFFCC0000u; }));
  // The picture's band is gone: the window shows only what it drew.
  const auto after = driver_->Capture(shown);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Pixel(100, 20), 0xFFFFFFFFu);
  TopLevelWindow later(kEarly, {200, 100});  // the window was taken over once only
  EXPECT_NE(later.native_window(), shown);
  EXPECT_EQ(pixels[20 * 200 + 100], 0xFF00AA00u);

  const std::string text = trace.Stop();
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(startup: first frame [0-9.]+ ms \(monotonic [0-9.]+\) picture\n)"
                       R"(startup: drawn frame [0-9.]+ ms \(monotonic [0-9.]+\)\n)")))
      << text;
  munmap(pages, kBytes);
}

// HideEarly withdraws the picture's window until it is taken over and shown.
TEST_P(X11WindowTest, EarlyPictureStepsAsideAndComesBack) {
  window_.reset();
  loop_.reset();
  constexpr char kEarly[] = "Brzy";
  const std::vector<std::uint32_t> picture(200 * 100, 0xFF00AA00);
  platform::ui::Desktop* early = platform::ui::Desktop::OpenEarly();
  ASSERT_NE(early, nullptr);
  const bool shown_early = early->ShowEarly(kEarly, {200, 100}, picture);
  loop_ = std::make_unique<Loop>();
  ASSERT_TRUE(shown_early);
  const unsigned long shown = driver_->WaitForWindow(kEarly, 5000ms);
  ASSERT_NE(shown, 0u);
  loop_->desktop().HideEarly();
  EXPECT_TRUE(Until([&] { return !driver_->IsMapped(shown); }));
  TopLevelWindow taken(kEarly, {200, 100});
  EXPECT_EQ(taken.native_window(), shown);
  taken.Show();
  EXPECT_TRUE(Until([&] { return driver_->IsMapped(shown); }));
}

// The window manager's close command reaches OnCloseRequest; the window stays until its owner
// decides.
TEST_P(X11WindowTest, CloseRequestReachesTheWindow) {
  ASSERT_TRUE(driver_->RequestClose(native_));
  EXPECT_TRUE(Until([&] { return window_->close_requests == 1; }));
  EXPECT_TRUE(driver_->IsMapped(native_));
}

// A window hidden and shown again at once (a message box run twice) is back on the screen
// with its picture.
TEST_P(X11WindowTest, ShowRightAfterHideShowsAgain) {
  window_->Hide();
  window_->Show();
  EXPECT_TRUE(Until([&] { return driver_->IsMapped(native_) && Shot() == 0xFFCC0000u; }));
}

// Real key presses arrive as the keys the widgets know.
TEST_P(X11WindowTest, KeysArriveMapped) {
  const std::vector<std::pair<const char*, Key>> cases = {
      {"Return", platform::ui::kKeyReturn}, {"KP_Enter", platform::ui::kKeyReturn},
      {"Escape", platform::ui::kKeyEscape}, {"Tab", platform::ui::kKeyTab},
      {"space", platform::ui::kKeySpace},   {"Up", platform::ui::kKeyUp},
      {"Down", platform::ui::kKeyDown},     {"Left", platform::ui::kKeyLeft},
      {"Right", platform::ui::kKeyRight},   {"Prior", platform::ui::kKeyPageUp},
      {"Next", platform::ui::kKeyPageDown}, {"Home", platform::ui::kKeyHome},
      {"End", platform::ui::kKeyEnd},       {"a", platform::ui::kKeyOther},
  };
  for (const auto& [keysym, key] : cases) {
    window_->keys.clear();
    ASSERT_TRUE(driver_->Key(keysym)) << keysym;
    ASSERT_TRUE(Until([&] { return !window_->keys.empty(); })) << keysym;
    EXPECT_EQ(window_->keys.front(), key) << keysym;
  }
}

// Without a window manager the caption band moves the window by hand; presses outside the band
// go to the widgets.
TEST_P(X11WindowTest, CaptionBandMovesTheWindowByHand) {
  window_->SetCaptionBand({0, 0, 200, 30});
  const auto start = driver_->Geometry(native_);
  ASSERT_TRUE(start);
  ASSERT_TRUE(driver_->MoveTo(native_, 10, 10));
  ASSERT_TRUE(driver_->Button(true));
  ASSERT_TRUE(driver_->MoveTo(native_, 110, 60));  // from the window's place at the press
  EXPECT_TRUE(Until([&] {
    auto now = driver_->Geometry(native_);
    return now && now->left == start->left + 100 && now->top == start->top + 50;
  }));
  ASSERT_TRUE(driver_->Button(false));
  loop_->RunPending();
  EXPECT_TRUE(window_->presses.empty());

  ASSERT_TRUE(driver_->Click(native_, 10, 80));
  EXPECT_TRUE(Until([&] { return window_->presses.size() == 1; }));
  EXPECT_EQ(window_->presses.front().y, 80);
}

// With a window manager that offers _NET_WM_MOVERESIZE, a press on the band hands the move to
// it: the request names the window, the pointer's place on the screen, "move" and button 1.
TEST_P(X11WindowTest, CaptionBandAsksTheWindowManagerToMove) {
  window_->SetCaptionBand({0, 0, 200, 30});
  ::Display* wm = XOpenDisplay(display_.c_str());
  ASSERT_NE(wm, nullptr);
  const ::Window root = DefaultRootWindow(wm);
  const ::Window check = XCreateSimpleWindow(wm, root, 0, 0, 1, 1, 0, 0, 0);
  auto atom = [&](const char* name) { return XInternAtom(wm, name, False); };
  XChangeProperty(wm, check, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&check), 1);
  XChangeProperty(wm, root, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&check), 1);
  const Atom moveresize = atom("_NET_WM_MOVERESIZE");
  XChangeProperty(wm, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&moveresize), 1);
  XSelectInput(wm, root, SubstructureRedirectMask);
  XSync(wm, False);

  const auto at = driver_->Geometry(native_);
  ASSERT_TRUE(at);
  ASSERT_TRUE(driver_->MoveTo(native_, 10, 12));
  ASSERT_TRUE(driver_->Button(true));
  XEvent request{};
  const bool asked = Until([&] {
    while (XPending(wm) > 0) {
      XNextEvent(wm, &request);
      if (request.type == ClientMessage && request.xclient.message_type == moveresize)
        return true;
    }
    return false;
  });
  ASSERT_TRUE(driver_->Button(false));
  XCloseDisplay(wm);
  ASSERT_TRUE(asked);
  EXPECT_EQ(request.xclient.window, native_);
  EXPECT_EQ(request.xclient.data.l[0], at->left + 10);
  EXPECT_EQ(request.xclient.data.l[1], at->top + 12);
  EXPECT_EQ(request.xclient.data.l[2], 8);  // move
  EXPECT_EQ(request.xclient.data.l[3], 1);  // button 1
  EXPECT_TRUE(window_->presses.empty());
}

INSTANTIATE_TEST_SUITE_P(SharedMemory,
                         X11WindowTest,
                         ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Shm" : "PlainImages"; });

}  // namespace

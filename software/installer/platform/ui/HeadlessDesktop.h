#pragma once

#include <map>

#include "platform/ui/Desktop.h"

namespace platform::ui {

// A desktop without a display: windows are records in memory on a 1024 x 768 screen, a
// presented image is kept for reading back, and input comes only from tests (Testing.h).
class HeadlessDesktop : public Desktop {
 public:
  bool headless() const override { return true; }
  int fd() const override { return -1; }
  void Flush() override {}
  bool HasQueuedInput() override { return false; }
  bool ReadInput(std::deque<InputEvent>&) override { return false; }

  NativeWindow CreateWindow(const std::string& title, gfx::Size size, NativeWindow owner) override;
  void DestroyWindow(NativeWindow window) override;
  void Show(NativeWindow window) override;
  void Hide(NativeWindow window) override;
  void Raise(NativeWindow) override {}
  void Resize(NativeWindow window, gfx::Size size) override;
  void Move(NativeWindow window, gfx::Point at) override;
  gfx::Point Position(NativeWindow window) override;
  gfx::Rect WorkArea() override { return {0, 0, 1024, 768}; }
  void SetTitle(NativeWindow window, const std::string& title) override;
  void SetIcon(NativeWindow, const gfx::Bitmap&) override {}
  void SetCursor(NativeWindow, Cursor) override {}
  void Present(NativeWindow window, const gfx::Bitmap& pixels) override;
  std::uint32_t PresentedPixel(NativeWindow window, int x, int y) override;
  bool BeginMove(NativeWindow) override { return false; }

 private:
  struct Record {
    std::string title;
    gfx::Size size;
    gfx::Point position;
    bool shown = false;
    gfx::Bitmap presented;
  };
  Record* Find(NativeWindow window);

  NativeWindow next_ = 1;
  std::map<NativeWindow, Record> windows_;
};

}  // namespace platform::ui

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/ui/Loop.h"
#include "platform/ui/Testing.h"
#include "platform/ui/TopLevelWindow.h"
#include "support/Poll.h"
#include "ui/Dpi.h"
#include "ui/Style.h"

// A headless UI loop (the in-memory desktop) at 96 DPI with one host window, so widget
// tests run against the real loop without an X server.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZELVON_UI", "headless", 0);    // headless unless a run asks for ZELVON_UI=x11
    ASSERT_TRUE(ui::UseInstallerFonts());  // the faces the installer draws with
    ui::SetDpiForTesting(Dpi());
    loop_ = std::make_unique<platform::ui::Loop>();
    loop_->UseManualClockForTesting();
    host_ = std::make_unique<platform::ui::TopLevelWindow>("host", platform::gfx::Size{700, 500});
  }
  void TearDown() override {
    host_.reset();
    loop_.reset();
    ui::SetDpiForTesting(0);
  }
  virtual int Dpi() const { return 96; }

  // Handles all queued input, posted calls, due timers and repaints.
  void Pump() { loop_->RunPending(); }
  // Pumps the loop until `done` holds; fails after a generous bound instead of hanging.
  bool PumpUntil(const std::function<bool()>& done) {
    return test_support::PollUntil(done, std::chrono::seconds(20), std::chrono::milliseconds(1),
                                   [this] { Pump(); });
  }
  // Paints the host window and returns its pixels.
  const platform::gfx::Bitmap& Pixels() { return host_->Render(); }

  std::unique_ptr<platform::ui::Loop> loop_;
  std::unique_ptr<platform::ui::TopLevelWindow> host_;
};

// Records the commands posted to it by its children.
class CommandHost : public platform::ui::TopLevelWindow {
 public:
  CommandHost() : TopLevelWindow("commands", {700, 500}) {}
  void OnCommand(int id) override { commands.push_back(id); }
  std::vector<int> commands;
};

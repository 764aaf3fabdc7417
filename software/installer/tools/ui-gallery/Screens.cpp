// The installer's three screens as the main dialog shows them: the first screen, the licence
// screen with a real licence document, and the install screen at 13, 50 and 100 %.
#include "Screens.h"

#include <fstream>
#include <future>
#include <sstream>

#include "Installer/InitialScreen.h"
#include "Installer/InstallRunner.h"
#include "Installer/InstallScreen.h"
#include "Installer/LicenseScreen.h"
#include "engine/AbstractInstaller.h"
#include "ui/Dpi.h"

namespace {

using platform::ui::TopLevelWindow;

// The dialog's look: white with a one-pixel RGB(222, 222, 222) frame.
class DialogFrame : public TopLevelWindow {
 public:
  DialogFrame() : TopLevelWindow("Installer", Scaled()) {}
  static platform::gfx::Size Scaled() {
    const auto r = ui::ScaleRect({0, 0, 700, 500});
    return {r.right, r.bottom};
  }
  void OnPaint(platform::gfx::Canvas& canvas) override {
    const float w = static_cast<float>(rect().Width());
    const float h = static_cast<float>(rect().Height());
    canvas.FillRect({0, 0, w, h}, 0xFFDEDEDE);
    canvas.FillRect({1, 1, w - 2, h - 2}, 0xFFFFFFFF);
  }
};

// An engine that never runs: the install screen only needs its state and progress model.
class IdleInstaller : public AbstractInstaller {
 public:
  IdleInstaller(ProgressIndicator* progress) : AbstractInstaller({}, {}, progress) {}
  bool Install(std::error_code&, std::stop_token) override { return false; }
  bool Finish(std::error_code&, std::stop_token) override { return false; }
};

}  // namespace

void RenderScreens(platform::ui::Loop& loop,
                   const std::string& licence_file,
                   const std::function<void(TopLevelWindow&, const std::string&)>& save) {
  {
    DialogFrame dialog;
    InitialScreen screen(&dialog);
    save(dialog, "screen-initial");
  }
  {
    std::ifstream in(licence_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::promise<std::string> licence;
    licence.set_value(text.str());
    LicenceDownload download(licence.get_future().share());
    DialogFrame dialog;
    LicenseScreen screen(&dialog, download);
    save(dialog, "screen-licence");
  }
  struct Step {
    const char* name;
    std::uint16_t step;
    std::uint64_t current;
  };
  for (const Step& s : {Step{"13", 1, 26}, Step{"50", 2, 0}, Step{"100", 2, 100}}) {
    DialogFrame dialog;
    InstallRunner runner(
        [](ProgressIndicator* progress) { return std::make_unique<IdleInstaller>(progress); });
    {
      InstallScreen screen(&dialog, runner);
      ProgressBarHolder& holder = runner.progress();
      holder.SetTotal(100);
      while (holder.GetStep() < s.step)
        holder.NextStep();
      holder.SetCurrent(s.current);
      loop.RunPending();
      save(dialog, std::string("screen-install-") + s.name);
    }
  }
}

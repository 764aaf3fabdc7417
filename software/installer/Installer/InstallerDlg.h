#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Installer/InstallRunner.h"
#include "Installer/LicenceDownload.h"
#include "Installer/Screen.h"
#include "platform/gfx/Bitmap.h"
#include "platform/ui/TopLevelWindow.h"

// The interactive installer's only window: borderless, white with a one-pixel grey frame,
// 700 x 500 design pixels, hosting one screen at a time. Constructing it starts the licence
// download and the browser download at once, before the window is shown, so both are usually
// done while the user reads. It routes the screens' commands (`control_ids`), sends one
// analytics event per click, and ends when the install has finished or failed (the state
// handlers' `kInstallEnded`). Cancel and Escape outside the licence screen take the close
// path, which ends the process; a close request from the desktop ends the dialog with 2
// (cancel), and the destructor stops the workers. UI thread only.
class CInstallerDlg : public platform::ui::TopLevelWindow {
 public:
  CInstallerDlg();
  // The engine comes from `make_installer` (tests put a scripted engine in).
  using InstallerFactory =
      std::function<std::unique_ptr<AbstractInstaller>(const NotificationBridge& bridge,
                                                       ProgressIndicator* progress)>;
  explicit CInstallerDlg(const InstallerFactory& make_installer);
  ~CInstallerDlg() override;

  static constexpr char kTitle[] = "Installer";
  // 700 x 500 design pixels at the screen's DPI.
  static platform::gfx::Size WindowSize();
  // The background every screen is drawn on, in a window of `size`.
  static void PaintBackground(platform::gfx::Canvas& canvas, platform::gfx::Size size);

  // Shows the window with the first screen and runs it until the install ends (1) or the UI
  // closes (2).
  int DoModal();
  // The first half of DoModal: size, place, icon, drag band, first screen, shown in front.
  void OnInitDialog();

  Screen* screen() const { return screen_.get(); }
  InstallRunner& runner() { return runner_; }

  // How the close path ends the process (EndProcess); tests record the code instead. Empty
  // restores the default.
  static void SetProcessExitForTesting(std::function<void(int)> exit);

  void OnPaint(platform::gfx::Canvas& canvas) override;
  void OnCommand(int id) override;
  bool OnKeyDown(platform::ui::Key key) override;
  void OnCloseRequest() override;

 private:
  void CancelClick();
  void InstallClick(const char* source);
  void BackClick();
  void LicenceClick();
  void SwitchTo(std::unique_ptr<Screen> next);
  void ClosePath();

  bool setDefault = false;  // reported with the install click; nothing sets them
  bool importData = false;
  std::optional<platform::gfx::Bitmap> icon_;
  LicenceDownload licence_;  // stopped and joined after the screen and the runner
  InstallRunner runner_;
  std::unique_ptr<Screen> screen_;
  bool closing_ = false;
};

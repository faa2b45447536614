#pragma once
// Tfu, the update window: shows the device identity and lets the operator choose a firmware
// package and reset the panel's settings. The update itself (the boot requests, the blocks, the
// verdict and its waits) is the panel layer's FirmwareUpdate: the window feeds it its ticks and
// the link's reports, and puts its progress and outcome into the window's controls and boxes.
#include <QDialog>
#include <QString>
#include "base/timings.h"
#include "link/link_ui.h"
#include "panel/firmware_package.h"
#include "panel/firmware_update.h"

class QFrame;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tm84d {

class Dialogs;
class Link;

// The title of the boxes the update window owns, which the main window also shows.
QString update_window_title();

class Tfu : public QDialog {
  Q_OBJECT

 public:
  // FormCreate: builds the controls, starts tmrb at `first_tick` (2000 ms) and centres the
  // window over `main_window` once (no centring without one). Tests hand it shorter waits.
  Tfu(Link& link, Dialogs& dialogs, QWidget* main_window, const Timings& timings = {});

  // What the device link sets (it forwards its LinkUi calls here).
  void show_identity(const DeviceIdentity& id);
  // A search opened the panel: running its firmware, the indicator turns lime and select and
  // def are disabled; in its boot loader they are enabled. The update learns of it too.
  void panel_opened(PanelState state);
  // Reply dispatch's boxes: information icon, owned by this window; returns once closed. A
  // success, once acknowledged, closes the window on the timer's next tick.
  void show_link_message(LinkMessage message);
  // What the link reports about a panel found (no access to it, another process holds it): a
  // warning owned by this window.
  void show_warning(const QString& text);

  QString device_name() const;
  QString device_serial() const;
  QString device_version() const;
  // The window's two flags: a package is being chosen or written, or the update succeeded.
  bool updating() const { return updating_; }
  bool update_done() const { return update_done_; }

 protected:
  void showEvent(QShowEvent* event) override;  // FormShow
  void keyPressEvent(QKeyEvent* event) override;

 private:
  enum class ProgressLook { normal, error, marquee };

  void build_controls();
  void centre_over(const QWidget* main_window);
  void selectClick();
  void tmrbTimer();
  void cancelClick();
  void defClick();
  void flash_package(const QString& file_name);
  // The update's clock: a tick, then its deadline timer set to what it now awaits.
  void tick_update();
  void follow_update();
  // No verdict came after cmd_finish: tells the operator what is known, never a success.
  void verdict_missing(PanelState panel);
  void set_update_buttons_enabled(bool enabled);
  // Why the package was not taken, in the window's words.
  void show_problem(const QString& file_name, const PackageProblem& problem);
  void back_to_ready();
  void set_progress_look(ProgressLook look);
  void show_error(const QString& text);

  Link& link_;
  Dialogs& dialogs_;
  const Timings timings_;
  FirmwareUpdate update_;
  QPushButton* cancel_ = nullptr;
  QFrame* panel1_ = nullptr;
  QLineEdit* dev_name_ = nullptr;
  QFrame* open_indicator_ = nullptr;
  QLineEdit* dev_serial_ = nullptr;
  QLineEdit* dev_version_ = nullptr;
  QProgressBar* pb_ = nullptr;
  QPushButton* select_ = nullptr;
  QPushButton* def_ = nullptr;
  QTimer* tmrb_ = nullptr;
  QTimer* update_due_ = nullptr;  // runs until the update's next deadline (the verdict's wait)
  int position_before_marquee_ = 0;
  // UI thread only: dispatch's verdict reaches the window through show_link_message.
  // `updating` is the window's own flag; the update's phase is the update's.
  bool updating_ = false;
  bool update_done_ = false;
};

}  // namespace tm84d

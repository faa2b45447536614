#pragma once
// Tfu, the update window: shows the device identity, leads the panel into its boot loader,
// writes a firmware package into it block by block and resets its settings.
#include <QDialog>
#include <QString>
#include "link/link_ui.h"
#include "panel/firmware_package.h"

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
  // FormCreate: builds the controls, starts tmrb at 2000 ms and centres the window over
  // `main_window` once (no centring without one).
  Tfu(Link& link, Dialogs& dialogs, QWidget* main_window);

  // What the device link sets (it forwards its LinkUi calls here).
  void show_identity(const DeviceIdentity& id);
  // Also tells the window that the panel runs its firmware, which ends the wait for a verdict.
  void set_indicator_open();
  void set_update_buttons_enabled(bool enabled);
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
  // No verdict came after cmd_finish: tells the operator what is known, never a success.
  void verdict_missing();
  // Why the package was not taken, in the window's words.
  void show_problem(const QString& file_name, const PackageProblem& problem);
  void back_to_ready();
  void set_progress_look(ProgressLook look);
  void show_error(const QString& text);

  Link& link_;
  Dialogs& dialogs_;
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
  QTimer* verdict_wait_ = nullptr;  // runs from cmd_finish until the verdict comes
  int position_before_marquee_ = 0;
  // UI thread only: dispatch's verdict reaches the window through show_link_message.
  bool updating_ = false;
  bool update_done_ = false;
};

}  // namespace tm84d

#pragma once
// Tfu, the update window: shows the device identity, leads the panel into its boot loader,
// writes a firmware package into it block by block and resets its settings.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>

#include "link/link_ui.h"
#include "update/package.h"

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
  void set_timer_interval(int ms);
  // Reply dispatch's boxes: information icon, owned by this window; returns once closed.
  void show_link_message(LinkMessage message);
  // What the link reports about a panel found (no access to it, another process holds it): a
  // warning owned by this window.
  void show_warning(const QString& text);

  QString device_name() const;
  QString device_serial() const;
  QString device_version() const;

  // One request each, waiting until the link worker has sent it; the send's result.
  bool set_erase(std::uint16_t adr);
  bool write_flash(std::uint16_t adr, std::span<const std::uint8_t> b);
  bool write_eep(std::uint16_t adr, std::span<const std::uint8_t> b);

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
  // The package's two images, or nothing once the operator has been told why.
  std::optional<Images> read_package(const QString& file_name);
  bool write_images(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> eeprom);
  bool send_and_wait(std::uint8_t cmd, std::span<const std::uint8_t> payload);
  void place_when_free(std::uint8_t cmd);
  void back_to_ready();
  void set_progress_look(ProgressLook look);
  void show_refusal(const Refusal& refusal);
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
};

}  // namespace tm84d

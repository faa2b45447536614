/*
 * Runs the operator's side of a firmware update as a small fixed-size dialog. The state of the
 * update lives in update_; the window passes it ticks and link reports, and follow_update arms a
 * timer for its next deadline. A chosen file goes from selectClick to flash_package, which loads
 * it, writes the blocks and leaves the bar in marquee. The verdict then arrives through
 * show_link_message, or tick_update finds it missing. A second timer, tmrb_, paces the ordinary
 * ticks and closes the window after a success.
 */
#include "update/uu.h"

#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <variant>

#include "link/link.h"
#include "panel/firmware_package.h"
#include "panel/firmware_update.h"
#include "panel/panel_requests.h"
#include "widgets/dialogs.h"
#include "widgets/window_font.h"

namespace tm84d {

namespace {

// The window's texts in the chosen language; tr() of the window's own class, for the helpers
// outside it.
QString window_text(const char* source) { return QCoreApplication::translate("tm84d::Tfu", source); }

// Gives "Update File (*.qoru)" when the caption is untranslated. The pattern is joined on outside
// the translated text, so no translation can alter what the dialog filters by.
QString package_filter() {
  return window_text(QT_TRANSLATE_NOOP("tm84d::Tfu", "Update File")) + QStringLiteral(" (*.qoru)");
}
// After a successful update the window closes itself on its timer's next tick.
constexpr int close_tick_ms = 100;

QString link_message_text(LinkMessage message) {
  switch (message) {
    case LinkMessage::update_succeeded:
      return window_text(QT_TRANSLATE_NOOP("tm84d::Tfu", "Обновление завершено успешно!"));
    case LinkMessage::update_failed:
      return window_text(QT_TRANSLATE_NOOP("tm84d::Tfu", "Ошибка в процессе обновления"));
    case LinkMessage::error:
      return window_text(QT_TRANSLATE_NOOP("tm84d::Tfu", "Error!"));
    case LinkMessage::settings_reset:
      return window_text(QT_TRANSLATE_NOOP("tm84d::Tfu", "Настройки сброшены!"));
  }
  return QString();
}

QLineEdit* identity_text(QWidget* parent, const char* name, int top) {
  auto* text = new QLineEdit(parent);
  text->setObjectName(QString::fromLatin1(name));
  text->setReadOnly(true);
  text->setAlignment(Qt::AlignCenter);
  text->setGeometry(6, top, 100, 21);
  return text;
}

QLabel* panel_label(QWidget* parent, const char* name, const QString& caption, int top) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->move(6, top);
  label->adjustSize();
  return label;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int top) {
  auto* push = new QPushButton(caption, parent);
  push->setObjectName(QString::fromLatin1(name));
  push->setGeometry(10, top, 127, 25);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a read-only
  // field could then press one of them, for example the closing button.
  push->setAutoDefault(false);
  return push;
}

}  // namespace

QString update_window_title() {
  return window_text(QT_TRANSLATE_NOOP("tm84d::Tfu", "Обновление программного обеспечения"));
}

Tfu::Tfu(Link& link, Dialogs& dialogs, QWidget* main_window, const Timings& timings)
    : QDialog(main_window, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::MSWindowsFixedSizeDialogHint),
      link_(link),
      dialogs_(dialogs),
      timings_(timings),
      update_(link, timings) {
  setObjectName(QStringLiteral("fu"));
  setWindowTitle(tr("Update FW"));
  build_controls();
  if (main_window != nullptr) {
    centre_over(main_window);
  }
  tmrb_ = new QTimer(this);
  tmrb_->setObjectName(QStringLiteral("tmrb"));
  connect(tmrb_, &QTimer::timeout, this, &Tfu::tmrbTimer);
  tmrb_->start(timings_.first_tick);
  update_due_ = new QTimer(this);
  update_due_->setSingleShot(true);
  // Qt's default coarse timer may be off by about 5%, which is 50 ms on a wait of 1000 ms; the
  // precise type keeps closer to the deadline follow_update sets.
  update_due_->setTimerType(Qt::PreciseTimer);
  connect(update_due_, &QTimer::timeout, this, &Tfu::tick_update);
}

void Tfu::build_controls() {
  setFont(window_font(11));
  QPalette grey = palette();
  grey.setColor(QPalette::Window, QColor(233, 233, 233));
  setPalette(grey);
  setAutoFillBackground(true);
  // Fits the fixed positions below: 10 + 127 + 10 across, and 251 + 25 + 10 down to the last
  // button. No layout adapts it, so a control added or moved may need this changed by hand.
  setFixedSize(147, 286);

  cancel_ = button(this, "cancel", tr("Закрыть"), 10);
  connect(cancel_, &QPushButton::clicked, this, &Tfu::cancelClick);

  panel1_ = new QFrame(this);
  panel1_->setObjectName(QStringLiteral("Panel1"));
  panel1_->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel1_->setGeometry(10, 41, 127, 150);
  panel_label(panel1_, "Label2", tr("Device"), 6);
  dev_name_ = identity_text(panel1_, "dev_name", 23);
  open_indicator_ = new QFrame(panel1_);
  open_indicator_->setObjectName(QStringLiteral("OpenIndicator"));
  open_indicator_->setFrameStyle(QFrame::Box | QFrame::Plain);
  open_indicator_->setGeometry(112, 23, 9, 21);
  QPalette white = open_indicator_->palette();
  white.setColor(QPalette::Window, Qt::white);
  open_indicator_->setPalette(white);
  // Without this the frame would not paint its Window colour, and neither the white here nor the
  // lime of panel_opened would show.
  open_indicator_->setAutoFillBackground(true);
  panel_label(panel1_, "Label5", tr("Serial"), 56);
  dev_serial_ = identity_text(panel1_, "dev_serial", 73);
  panel_label(panel1_, "vers", tr("Version"), 105);
  dev_version_ = identity_text(panel1_, "dev_version", 123);

  pb_ = new QProgressBar(this);
  pb_->setObjectName(QStringLiteral("pb"));
  pb_->setGeometry(10, 197, 127, 17);
  pb_->setTextVisible(false);
  pb_->setRange(0, 100);
  pb_->setValue(0);

  select_ = button(this, "select", tr("ВЫБРАТЬ ФАЙЛ"), 220);
  select_->setEnabled(false);
  connect(select_, &QPushButton::clicked, this, &Tfu::selectClick);
  def_ = button(this, "def", tr("Сброс настроек"), 251);
  connect(def_, &QPushButton::clicked, this, &Tfu::defClick);
}

void Tfu::centre_over(const QWidget* main_window) {
  // Integer division truncates toward zero, as the halves are meant to.
  const QRect main = main_window->frameGeometry();
  const QSize own = frameGeometry().size();
  // With the main window at x 100 and 801 wide and this one 147 wide, x becomes 100 + 654 / 2 =
  // 427. A main window smaller than this one gives a negative offset.
  move(main.x() + (main.width() - own.width()) / 2, main.y() + (main.height() - own.height()) / 2);
}

void Tfu::show_identity(const DeviceIdentity& id) {
  // flash_package reads the name back from this field to give it to load_package, so any
  // decoration added to the text here would reach that call too.
  dev_name_->setText(QString::fromStdString(id.name));
  dev_serial_->setText(QString::fromStdString(id.serial));
  dev_version_->setText(QString::fromStdString(id.version));
}

void Tfu::panel_opened(PanelState state) {
  if (state == PanelState::firmware) {
    QPalette lime = open_indicator_->palette();
    lime.setColor(QPalette::Window, QColor(0, 255, 0));
    open_indicator_->setPalette(lime);
  }
  set_update_buttons_enabled(state == PanelState::boot_loader);
  // Opened in normal mode while the verdict is awaited: the panel has restarted its firmware.
  update_.panel_opened(state);
  follow_update();
}

void Tfu::set_update_buttons_enabled(bool enabled) {
  select_->setEnabled(enabled);
  def_->setEnabled(enabled);
}

// The update hears the message, and its deadline timer is set anew, before the box opens, because
// timers go on firing while a modal box is up. The success flag is set only after the box returns;
// set earlier, it would let tmrbTimer close the window beneath the box.
void Tfu::show_link_message(LinkMessage message) {
  update_.message(message);
  follow_update();
  dialogs_.message(this, QMessageBox::Information, update_window_title(), link_message_text(message),
                   QMessageBox::Ok);
  if (message == LinkMessage::update_succeeded) {
    update_done_ = true;
    tmrb_->setInterval(close_tick_ms);
  }
}

void Tfu::show_warning(const QString& text) {
  dialogs_.message(this, QMessageBox::Warning, update_window_title(), text, QMessageBox::Ok);
}

QString Tfu::device_name() const { return dev_name_->text(); }
QString Tfu::device_serial() const { return dev_serial_->text(); }
QString Tfu::device_version() const { return dev_version_->text(); }

void Tfu::selectClick() {
  set_update_buttons_enabled(false);
  updating_ = true;
  update_.stop();
  const QString file_name = dialogs_.open_file(this, QStringLiteral("update"), package_filter(),
                                               QString());
  if (file_name.isEmpty()) {
    back_to_ready();
    return;
  }
  flash_package(file_name);
}

void Tfu::flash_package(const QString& file_name) {
  const auto loaded = load_package(QFile::encodeName(file_name).toStdString(), dev_name_->text().toStdString());
  if (const auto* problem = std::get_if<PackageProblem>(&loaded)) {
    show_problem(file_name, *problem);
    back_to_ready();
    return;
  }
  pb_->setValue(0);
  set_progress_look(ProgressLook::normal);
  const auto progress = [this](const BlockWritten& written) {
    pb_->setValue(written.percent);
    // No window message is handled until the last block is out, so paint the bar now.
    pb_->repaint();
  };
  update_.write(std::get<FirmwarePackage>(loaded).images, progress);
  // The result of write() is read from the phase: finish means the verdict is now awaited, and any
  // other phase is treated as a failed write.
  if (update_.phase() != FirmwareUpdate::Phase::finish) {
    show_error(tr("Ошибка обновления. Повторите попытку."));
    back_to_ready();
    return;
  }
  // Saved because the marquee's range of 0 to 0 makes QProgressBar drop a value above 0, such as
  // 100; verdict_missing puts it back.
  position_before_marquee_ = pb_->value();
  set_progress_look(ProgressLook::marquee);
  follow_update();
}

// The phase is read before the tick because the tick itself may end the wait. Only a step from
// finish to ended counts as a missing verdict, so an update that had already ended raises no box
// here. follow_update runs before verdict_missing, whose box blocks, and outcome() is read only
// once the phase is ended.
void Tfu::tick_update() {
  const bool awaiting_verdict = update_.phase() == FirmwareUpdate::Phase::finish;
  update_.tick();
  follow_update();
  if (awaiting_verdict && update_.phase() == FirmwareUpdate::Phase::ended) verdict_missing(update_.outcome()->panel);
}

// Starting a timer that already runs replaces its old deadline, so this can be called after any
// change to update_ without piling up wake-ups.
void Tfu::follow_update() {
  if (update_.due()) {
    update_due_->start(update_.until_due());
  } else {
    update_due_->stop();
  }
}

void Tfu::verdict_missing(PanelState panel) {
  set_progress_look(ProgressLook::normal);
  pb_->setValue(position_before_marquee_);
  show_error(panel == PanelState::firmware
                 ? tr("Результат обновления не подтверждён: панель перезапустилась с версией ПО %1.")
                       .arg(dev_version_->text())
                 : tr("Результат обновления не подтверждён: панель не ответила."));
  // A boot loader that stays silent can be given the package again; a panel that runs its
  // firmware is left alone until the operator closes the window.
  if (panel == PanelState::boot_loader) back_to_ready();
}

void Tfu::show_problem(const QString& file_name, const PackageProblem& problem) {
  const QString reason = QString::fromStdString(problem.reason);
  switch (problem.stage) {
    case PackageProblem::Stage::open:
      // The two-argument arg() fills both places in one pass, so a file name that itself contains
      // %2 is shown as it stands.
      show_error(tr("Не удалось открыть файл %1: %2").arg(file_name, reason));
      return;
    case PackageProblem::Stage::read:
      show_error(tr("Не удалось прочитать файл %1: %2").arg(file_name, reason));
      return;
    case PackageProblem::Stage::model:
      set_progress_look(ProgressLook::error);
      show_error(tr("Неверный файл!"));
      set_progress_look(ProgressLook::normal);
      return;
    case PackageProblem::Stage::too_large:
    case PackageProblem::Stage::header:
    case PackageProblem::Stage::body:
      show_error(tr("Файл обновления не принят: %1").arg(reason));
      return;
  }
}

// The first tick comes after first_tick, later ones after the boot_request_interval set here.
// Closing the window does not stop this timer; while the window is hidden its ticks do not reach
// update_.
void Tfu::tmrbTimer() {
  if (update_done_) {
    close();
    return;
  }
  tmrb_->setInterval(timings_.boot_request_interval);
  if (isVisible()) tick_update();
}

void Tfu::cancelClick() {
  update_.stop();
  follow_update();
  updating_ = false;
  // Waits until sent: the search that follows the window's closing reopens the device and
  // would otherwise cut a send in flight, leaving the panel in its boot loader.
  close_boot_loader(link_);
  close();
}

void Tfu::defClick() { reset_settings(link_); }

// The common way back from a cancelled choice, a refused package, a failed write or a silent boot
// loader. It reverses what selectClick set, so the operator can choose a file again.
void Tfu::back_to_ready() {
  set_update_buttons_enabled(true);
  updating_ = false;
  update_.lead();
}

void Tfu::set_progress_look(ProgressLook look) {
  QPalette colours = pb_->palette();
  colours.setColor(QPalette::Highlight, look == ProgressLook::error
                                            ? QColor(Qt::red)
                                            : palette().color(QPalette::Highlight));
  pb_->setPalette(colours);
  if (look == ProgressLook::marquee) {
    pb_->setRange(0, 0);
  } else {
    pb_->setRange(0, 100);
  }
}

void Tfu::show_error(const QString& text) {
  dialogs_.message(this, QMessageBox::Critical, update_window_title(), text, QMessageBox::Ok);
}

void Tfu::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored, and must not reset an update in progress.
  if (!event->spontaneous()) {
    update_.lead();
    follow_update();
    // The same window can be shown again after a success; left true, this flag would make
    // tmrbTimer close it on the next tick.
    update_done_ = false;
    updating_ = false;
    set_progress_look(ProgressLook::normal);
    pb_->setValue(0);
  }
  QDialog::showEvent(event);
}

void Tfu::keyPressEvent(QKeyEvent* event) {
  // The window has no close box: only "Закрыть" closes it, so that cmd_close goes out.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace tm84d

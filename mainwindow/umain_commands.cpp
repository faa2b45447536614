// What the main window's controls and menu commands do to the settings record and the panel.
#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "link/link.h"
#include "mainwindow/config_file.h"
#include "mainwindow/error_report.h"
#include "mainwindow/hs_speed_button.h"
#include "mainwindow/umain.h"
#include "mainwindow/umain_design.h"
#include "widgets/dialogs.h"
#include "update/uu.h"

namespace tm84d {
namespace {

// Reads the number stored on the control: the key for a list, the step for a brightness item, key
// * 2 + line for a caption. A control without the property gives 0 and would pass for key 0.
int tag_of(const QObject* sender) { return sender->property("Tag").toInt(); }

// Keeps the low eight bits, so an index must lie in 0 to 255; -1 would become 255.
std::uint8_t byte_of(int index) { return static_cast<std::uint8_t>(index); }

}  // namespace

void Tfmain::connect_command(QAction* action, void (Tfmain::*handler)()) {
  connect(action, &QAction::triggered, this,
          [this, handler] { run_command(dialogs_, this, [this, handler] { (this->*handler)(); }); });
}

// The edit may run after this method has returned, when another save is still waiting. `kind` is
// captured by reference and must therefore outlive the call, while the key and index are copied.
void Tfmain::list_change(const ListKind& kind, QComboBox* sender, int index) {
  const int k = tag_of(sender);
  // Done before the save, because a refresh during its wait skips the list that holds the focus.
  if (!kind.keeps_focus) clear_active_control();
  save([&kind, k, index](Tsettings& s) { field(kind.field).of(s, k) = byte_of(index); });
}

void Tfmain::key_funcChange(int index) {
  save([index](Tsettings& s) { s.key_func = byte_of(index); });
}

void Tfmain::brgChange(QAction* item) {
  // The tag is the step itself, not the menu position, which runs the other way: step 0 is the
  // last item.
  const int b = tag_of(item);
  save([b](Tsettings& s) { s.brg = byte_of(b); });
}

// Press and release are separate edits in the queue of save, so a quick click still reaches the
// panel as a press followed by a release.
void Tfmain::key_down(int k) {
  save([k](Tsettings& s) { set_pressed(s, k, true); });
}

void Tfmain::key_up(int k) {
  save([k](Tsettings& s) { set_pressed(s, k, false); });
}

// A key button was let go of without a release of its own (the window was disabled for a
// device search, or lost the mouse): the panel must not keep the key held. The release is
// sent once the window works with a panel again.
void Tfmain::key_lost(int k) {
  release_owed_[static_cast<std::size_t>(k)] = true;
  // The first button stands for them all, since Cont switches the controls together. The zero
  // timer defers the sending to the event loop, so keys lost together, say 1 and 3, go out in one
  // save; the second call finds nothing owed. While the buttons are disabled the flag just waits.
  if (buttons_[0]->isEnabled()) QTimer::singleShot(0, this, &Tfmain::send_lost_releases);
}

void Tfmain::send_lost_releases() {
  if (!buttons_[0]->isEnabled()) return;  // the next refresh after the search sends them
  // Taken and cleared before the save, which processes events while it waits: a key lost meanwhile
  // sets a fresh flag that is not wiped afterwards.
  const std::array<bool, key_count> owed = std::exchange(release_owed_, {});
  if (std::ranges::find(owed, true) == owed.end()) return;
  save([owed](Tsettings& s) {
    for (int k = 0; k < key_count; ++k) {
      if (owed[static_cast<std::size_t>(k)]) set_pressed(s, k, false);
    }
  });
}

// Runs whenever the window is blocked or deactivated, so buttons that are not held get the call
// too.
void Tfmain::let_go_of_keys() {
  for (THSSpeedButton* button : buttons_) button->let_go();
}

void Tfmain::capEnter(QLineEdit* edit) {
  controls_changed();
  editing_ = edit;
  set_background(edit, caption_editing_color);
  // The text to return to: capExit puts it back unless Enter has replaced it.
  cap_buffer_ = edit->text();
}

// Leaving without Enter discards the typing: with "VOL" on entry and "MIC" typed, "VOL" returns.
// After Enter the buffer already holds "MIC", so the same step keeps it.
void Tfmain::capExit(QLineEdit* edit) {
  controls_changed();
  editing_ = nullptr;
  set_background(edit, caption_idle_color);
  edit->setText(cap_buffer_);
}

void Tfmain::capKeyDown(QLineEdit* edit) {
  // Must precede clear_active_control: moving the focus runs capExit at once through the event
  // filter, and that writes the buffer into the edit.
  cap_buffer_ = edit->text();
  set_background(edit, caption_idle_color);
  clear_active_control();
  const int t = tag_of(edit);
  const std::string text = cap_buffer_.toStdString();
  save([t, text](Tsettings& s) { store_caption(s, t / 2, t % 2, text); });
}

void Tfmain::loadFileClick() {
  const QString path = dialogs_.open_file(this, QStringLiteral("open"), config_filter(),
                                          config_default_name);
  if (path.isEmpty()) return;
  // Read before anything is changed, so an error thrown here leaves the record and the focus as
  // they were.
  std::vector<std::uint8_t> bytes = load_config_file(path);
  clear_active_control();
  save([bytes = std::move(bytes)](Tsettings& s) { overlay_written(s, bytes); });
}

void Tfmain::saveFileClick() {
  const QString chosen = dialogs_.save_file(this, QStringLiteral("saved"), config_filter(),
                                            config_default_name);
  if (chosen.isEmpty()) return;
  const QString path = with_cfg_extension(chosen);
  if (path != chosen) dialogs_.set_file_name(QStringLiteral("saved"), path);
  // The check is made on the name with its extension, which may differ from the one chosen in the
  // dialog.
  if (QFileInfo::exists(path) &&
      dialogs_.message(this, QMessageBox::Warning, tr("Warning"),
                       tr("Файл уже существует! Перезаписать?"),
                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::No) {
    return;
  }
  // The record is read after the dialogs have closed, so the file gets its state at that moment
  // and not at the opening of the command.
  save_config_file(path, written_part(store_.load()));
}

void Tfmain::toCloseClick() { close(); }

void Tfmain::UpdateFWClick() {
  if (fu_ != nullptr) fu_->exec();
  // Follows the update window's closing whatever its result, and runs even when no such window is
  // set.
  link_.find_device();
}

void Tfmain::defaultClick() {
  if (dialogs_.message(this, QMessageBox::Question, tr("Confirm"),
                       tr("Установить значения по умолчанию?"),
                       QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
    return;
  }
  save([](Tsettings& s) { s = factory_settings(); });
  refresh();
  // The refresh above skips a list or caption that holds the focus. Moving the focus away triggers
  // controls_changed, so the next refresh shows the default there too.
  clear_active_control();
}

// Without an update window the three labels are still shown, each with an empty value.
void Tfmain::AboutClick() {
  const auto text_of = [this](QString (Tfu::*read)() const) {
    return fu_ != nullptr ? (fu_->*read)() : QString();
  };
  const QString text = tr("Модель: ") + text_of(&Tfu::device_name) + QLatin1Char('\n') +
                       tr("Серийный номер: ") + text_of(&Tfu::device_serial) + QLatin1Char('\n') +
                       tr("Версия ПО: ") + text_of(&Tfu::device_version);
  dialogs_.message(this, QMessageBox::Information, update_window_title(), text, QMessageBox::Ok);
}

}  // namespace tm84d

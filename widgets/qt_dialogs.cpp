/*
 * Shows Qt's modal dialogs and returns once the operator has answered. Opening and saving share
 * run_file_dialog and differ only in its last argument. Both use last_file_, so a name chosen
 * under a key, or set through set_file_name, is the one offered next under that key, whichever way
 * the dialog is used.
 */
#include "widgets/qt_dialogs.h"

#include <QFileDialog>

namespace tm84d {

QString QtDialogs::open_file(QWidget* owner, const QString& key, const QString& filter,
                             const QString& initial_name) {
  return run_file_dialog(owner, key, filter, initial_name, false);
}

QString QtDialogs::save_file(QWidget* owner, const QString& key, const QString& filter,
                             const QString& initial_name) {
  return run_file_dialog(owner, key, filter, initial_name, true);
}

void QtDialogs::set_file_name(const QString& key, const QString& name) {
  last_file_.insert(key, name);
}

QMessageBox::StandardButton QtDialogs::message(QWidget* owner, QMessageBox::Icon icon,
                                               const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, title, text, buttons, owner);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString QtDialogs::run_file_dialog(QWidget* owner, const QString& key, const QString& filter,
                                   const QString& initial_name, bool saving) {
  QFileDialog dialog(owner, QString(), QString(), filter);
  dialog.setObjectName(key);
  dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // The windows ask about an existing file themselves, after completing its name.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, saving);
  // An unknown key gives an empty string, so initial_name is used only until a name has been
  // stored for that key.
  const QString last = last_file_.value(key);
  dialog.selectFile(last.isEmpty() ? initial_name : last);
  // Cancelling returns before the insert below, so the remembered name stays as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return QString();
  }
  const QString chosen = dialog.selectedFiles().constFirst();
  last_file_.insert(key, chosen);
  return chosen;
}

}  // namespace tm84d

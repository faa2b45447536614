#pragma once
// Every modal question the windows ask goes through Dialogs, so that tests can answer it
// without a person. QtDialogs (widgets/qt_dialogs.h) shows the real ones.
#include <QMessageBox>
#include <QString>

class QWidget;

namespace tm84d {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A file chosen to open or to save to; empty when the operator cancelled. `key` names the
  // dialog ("open", "saved", "update"), each of which remembers its own last file name.
  virtual QString open_file(QWidget* owner, const QString& key, const QString& filter,
                            const QString& initial_name) = 0;
  virtual QString save_file(QWidget* owner, const QString& key, const QString& filter,
                            const QString& initial_name) = 0;
  // Makes `name` the file name the dialog `key` offers next (a chosen name the window has
  // completed). Dialogs that remember no names ignore it.
  virtual void set_file_name(const QString& /*key*/, const QString& /*name*/) {}
  // A message box or question; returns the button pressed.
  virtual QMessageBox::StandardButton message(QWidget* owner, QMessageBox::Icon icon,
                                              const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons) = 0;
};

}  // namespace tm84d

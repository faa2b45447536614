#pragma once
// The real dialogs: Qt's file dialogs and message boxes. Each file dialog key remembers the
// last file chosen with it and offers it again next time.
#include <QHash>

#include "widgets/dialogs.h"

namespace tm84d {

class QtDialogs : public Dialogs {
 public:
  QString open_file(QWidget* owner, const QString& key, const QString& filter,
                    const QString& initial_name) override;
  QString save_file(QWidget* owner, const QString& key, const QString& filter,
                    const QString& initial_name) override;
  void set_file_name(const QString& key, const QString& name) override;
  QMessageBox::StandardButton message(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                                      const QString& text,
                                      QMessageBox::StandardButtons buttons) override;

 private:
  QString run_file_dialog(QWidget* owner, const QString& key, const QString& filter,
                          const QString& initial_name, bool saving);

  QHash<QString, QString> last_file_;
};

}  // namespace tm84d

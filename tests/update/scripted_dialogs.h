#pragma once
// Dialogs answered by a script: the files to open, in order, and a record of every message
// box with what the window looked like while it was open.
#include <QStringList>
#include <functional>
#include <vector>

#include "widgets/dialogs.h"

namespace tm84d {

class ScriptedDialogs : public Dialogs {
 public:
  struct Shown {
    QWidget* owner;
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
  };
  struct FileAsked {
    QString key;
    QString filter;
  };

  QStringList files_to_open;                     // taken first to last; none left = cancel
  std::function<void(const Shown&)> while_open;  // runs while a box "is open"
  std::vector<Shown> shown;
  std::vector<FileAsked> files_asked;

  QString open_file(QWidget*, const QString& key, const QString& filter, const QString&) override {
    files_asked.push_back({key, filter});
    return files_to_open.isEmpty() ? QString() : files_to_open.takeFirst();
  }
  QString save_file(QWidget*, const QString& key, const QString& filter, const QString&) override {
    files_asked.push_back({key, filter});
    return QString();
  }
  QMessageBox::StandardButton message(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                                      const QString& text,
                                      QMessageBox::StandardButtons buttons) override {
    const Shown box{owner, icon, title, text, buttons};
    if (while_open) while_open(box);
    shown.push_back(box);
    return QMessageBox::Ok;
  }

  bool has_shown(const QString& text) const {
    for (const Shown& box : shown) {
      if (box.text == text) return true;
    }
    return false;
  }
};

}  // namespace tm84d

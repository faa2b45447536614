#pragma once
// Dialogs answered from a script instead of a person: each call takes the next queued answer
// of its kind and is recorded, so that a test can check what the window asked.
#include <QHash>
#include <QList>
#include <QQueue>
#include <QString>

#include "widgets/dialogs.h"

namespace tm84d::test {

struct Asked {
  QString kind;  // "open", "save" or "message"
  QString key;   // the file dialog's name
  QString filter;
  QString initial_name;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
};

// A message box in one line ("icon|title|text|buttons"), so that a test compares all four
// at once and a failure shows them side by side.
inline QString describe(QMessageBox::Icon icon, const QString& title, const QString& text,
                        QMessageBox::StandardButtons buttons) {
  return QStringLiteral("%1|%2|%3|%4")
      .arg(int(icon))
      .arg(title, text)
      .arg(buttons.toInt());
}
inline QString describe(const Asked& asked) {
  return describe(asked.icon, asked.title, asked.text, asked.buttons);
}

class ScriptedDialogs : public Dialogs {
 public:
  // Answers in call order; a call with nothing queued gets "cancelled" (an empty name, or
  // no button).
  QQueue<QString> file_answers;
  QQueue<QMessageBox::StandardButton> message_answers;
  QList<Asked> asked;
  QHash<QString, QString> file_names;  // what each file dialog was told to offer next

  QString open_file(QWidget*, const QString& key, const QString& filter,
                    const QString& initial_name) override {
    asked.append({QStringLiteral("open"), key, filter, initial_name, {}, {}, {}, {}});
    return file_answers.isEmpty() ? QString() : file_answers.dequeue();
  }
  QString save_file(QWidget*, const QString& key, const QString& filter,
                    const QString& initial_name) override {
    asked.append({QStringLiteral("save"), key, filter, initial_name, {}, {}, {}, {}});
    return file_answers.isEmpty() ? QString() : file_answers.dequeue();
  }
  void set_file_name(const QString& key, const QString& name) override {
    file_names.insert(key, name);
  }
  QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon icon, const QString& title,
                                      const QString& text,
                                      QMessageBox::StandardButtons buttons) override {
    asked.append({QStringLiteral("message"), {}, {}, {}, icon, title, text, buttons});
    return message_answers.isEmpty() ? QMessageBox::NoButton : message_answers.dequeue();
  }

  QList<Asked> messages() const {
    QList<Asked> found;
    for (const Asked& a : asked) {
      if (a.kind == QLatin1String("message")) found.append(a);
    }
    return found;
  }
  void clear() {
    file_answers.clear();
    message_answers.clear();
    asked.clear();
    file_names.clear();
  }
};

}  // namespace tm84d::test

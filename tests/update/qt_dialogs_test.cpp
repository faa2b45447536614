// The real dialogs on the offscreen platform, answered by a timer as a person would.
#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "widgets/qt_dialogs.h"

namespace tm84d {

class QtDialogsTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QtDialogs dialogs_;
  QWidget owner_;

  QString make_file(const char* name) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) ? path : QString();
  }

  // Runs `act` on the next modal dialog of type D once it is up.
  template <class D>
  void when_shown(std::function<void(D*)> act) {
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [poll, act] {
      if (auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget())) {
        poll->stop();
        poll->deleteLater();
        act(dialog);
      }
    });
    poll->start(10);
  }

  // Types the name into the dialog's file name box and presses OK. A file marked in the
  // folder view would win over the typed name, and the dialog marks its initial file there
  // whenever it has read the folder, so the marks go first.
  static void type_and_accept(QFileDialog* dialog, const QString& name) {
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit != nullptr);
    for (auto* view : dialog->findChildren<QAbstractItemView*>()) view->clearSelection();
    edit->setText(name);
    static_cast<QDialog*>(dialog)->accept();  // public as a QDialog: the OK button's way
  }

  // Opens with `key`, notes what the dialog offered, and picks `answer` (cancels when empty).
  QString open_noting_offer(const QString& key, const QString& initial, const QString& answer,
                            QString& offered) {
    when_shown<QFileDialog>([&offered, answer](QFileDialog* dialog) {
      offered = dialog->selectedFiles().value(0);
      if (answer.isEmpty()) {
        dialog->reject();
      } else {
        type_and_accept(dialog, answer);
      }
    });
    return dialogs_.open_file(&owner_, key, QStringLiteral("Update File (*.qoru)"), initial);
  }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void message_box_shows_what_it_was_given_and_returns_the_button() {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    when_shown<QMessageBox>([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      parent = box->parentWidget();
      QVERIFY(box->button(QMessageBox::Ok) != nullptr);
      box->button(QMessageBox::Cancel)->click();
    });
    const auto pressed = dialogs_.message(&owner_, QMessageBox::Critical, QStringLiteral("Заголовок"),
                                          QStringLiteral("Текст"), QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(pressed, QMessageBox::Cancel);
    QCOMPARE(title, QStringLiteral("Заголовок"));
    QCOMPARE(text, QStringLiteral("Текст"));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(parent, &owner_);
  }

  void each_key_remembers_its_last_file() {
    const QString first = make_file("first.qoru");
    const QString second = make_file("second.qoru");
    const QString initial = dir_.filePath(QStringLiteral("initial.qoru"));
    QString offered;

    QCOMPARE(open_noting_offer(QStringLiteral("update"), initial, first, offered), first);
    QCOMPARE(offered, initial);
    QCOMPARE(open_noting_offer(QStringLiteral("update"), initial, second, offered), second);
    QCOMPARE(offered, first);
    // Cancelling returns nothing and forgets nothing.
    QVERIFY(open_noting_offer(QStringLiteral("update"), initial, QString(), offered).isEmpty());
    QCOMPARE(offered, second);
    QCOMPARE(open_noting_offer(QStringLiteral("update"), initial, QString(), offered), QString());
    QCOMPARE(offered, second);
    // Another key has a memory of its own.
    QVERIFY(open_noting_offer(QStringLiteral("open"), initial, QString(), offered).isEmpty());
    QCOMPARE(offered, initial);
  }

  void save_dialog_takes_a_new_name_and_remembers_it() {
    const QString target = dir_.filePath(QStringLiteral("saved.cfg"));
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    when_shown<QFileDialog>([&](QFileDialog* dialog) {
      mode = dialog->acceptMode();
      type_and_accept(dialog, target);
    });
    QCOMPARE(dialogs_.save_file(&owner_, QStringLiteral("saved"), QStringLiteral("*.cfg"),
                                QStringLiteral("config.cfg")),
             target);
    QCOMPARE(mode, QFileDialog::AcceptSave);
    // The name the dialog proposes next, read and cancelled.
    const auto offered_next = [&] {
      QString offered;
      when_shown<QFileDialog>([&](QFileDialog* dialog) {
        offered = dialog->selectedFiles().value(0);
        dialog->reject();
      });
      const bool cancelled = dialogs_.save_file(&owner_, QStringLiteral("saved"), QStringLiteral("*.cfg"),
                                                QStringLiteral("config.cfg"))
                                 .isEmpty();
      return cancelled ? offered : QString();
    };
    QCOMPARE(offered_next(), target);

    // A name the window completed (".cfg" appended) is the one offered next.
    const QString completed = dir_.filePath(QStringLiteral("panel.cfg"));
    dialogs_.set_file_name(QStringLiteral("saved"), completed);
    QCOMPARE(offered_next(), completed);
  }
};

}  // namespace tm84d

QTEST_MAIN(tm84d::QtDialogsTest)
#include "qt_dialogs_test.moc"

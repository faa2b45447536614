// Both windows in each language: every text fits its control's box, the English windows show
// no Russian, their questions and boxes are English, and Russian is back once the English
// program has gone.
#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "link/link_ui.h"
#include "mainwindow/language.h"
#include "mainwindow/program.h"
#include "mainwindow/umain.h"
#include "sim/simulated_panel.h"
#include "tests/mainwindow/scripted_dialogs.h"
#include "tests/mainwindow/window_fixture.h"
#include "update/uu.h"

// Each case builds a whole program in one language and examines the real widgets of its two
// windows by measuring, reading or operating them. start() makes the program, and main() and fu()
// reach into it, so neither may be called before start(). The virtual bus lasts for the whole run,
// while the program and the recorded dialogs are renewed for each case and data row. The text_room
// overloads give the width a text may take, and texts_of gathers the texts searched for Cyrillic.
// The declaration here lets a language travel as a column of test data.
Q_DECLARE_METATYPE(tm84d::Language)

namespace {

// Everything a window shows as its own text, with the name of the control that shows it.
struct Shown {
  QString control;
  QString text;
};

// Data, not interface: the panel's captions and identity, and the key switch field, whose
// two texts are checked on their own.
bool shows_data(const QObject* control) {
  // The anchors make the whole name count: "cap1_0" and "key" are data, but "key_func" is not, so
  // the list of key switch functions is still checked. A widget without a name does not match
  // either and stays among the texts.
  static const QRegularExpression data(QStringLiteral("^(cap\\d_\\d|dev_name|dev_serial|dev_version|key)$"));
  return data.match(control->objectName()).hasMatch();
}

// The search goes through all depths of the window. A list gives every item, not just the chosen
// one, so a text that is hidden until the list opens is seen too. Actions are not widgets and need
// the second search.
QList<Shown> texts_of(QWidget* window) {
  QList<Shown> shown{{window->objectName(), window->windowTitle()}};
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (shows_data(widget)) continue;
    const QString name = widget->objectName();
    if (auto* label = qobject_cast<QLabel*>(widget)) shown.append({name, label->text()});
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) shown.append({name, button->text()});
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) shown.append({name, edit->text()});
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      for (int i = 0; i < combo->count(); ++i) shown.append({name, combo->itemText(i)});
    }
  }
  for (QAction* action : window->findChildren<QAction*>()) shown.append({action->objectName(), action->text()});
  return shown;
}

// The room a list has for its text: the field the style draws it in.
int text_room(QComboBox* combo) {
  // The option is filled by hand to describe a framed list that cannot be edited. The style then
  // leaves out the frame and the arrow, so the width returned is less than the widget's own.
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = false;
  option.frame = true;
  option.rect = combo->rect();
  return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
}

// The style's contents rectangle excludes the button's border, which the plain width of the widget
// would count as room for text.
int text_room(QPushButton* button) {
  QStyleOptionButton option;
  option.initFrom(button);
  option.rect = button->rect();
  return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
}

// Beyond the margins set on the edit, 4 more pixels are kept from the text: contents 60 wide with
// no text margins leave room for 56.
int text_room(QLineEdit* edit) {
  const QMargins margins = edit->textMargins();
  return edit->contentsRect().width() - margins.left() - margins.right() - 4;
}

}  // namespace

class WindowLanguagesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();
  void every_text_fits_its_box_data();
  void every_text_fits_its_box();
  void english_windows_show_no_russian();
  void english_questions_and_boxes();
  void russian_again_after_english();

 private:
  void start(tm84d::Language language);
  tm84d::Tfmain* main() { return &program_->main_window(); }
  tm84d::Tfu* fu() { return &program_->update_window(); }
  // find_control ends the run when the name is missing, so callers use the result without a null
  // check.
  template <class T>
  T* find(QWidget* window, const char* name) {
    return tm84d::test::find_control<T>(window, name);
  }

  QTemporaryDir dir_;
  std::unique_ptr<tm84d::sim::SimulatedPanel> empty_bus_;
  tm84d::test::ScriptedDialogs dialogs_;
  // Declared after the dialogs and the bus, so it is destroyed before them even if the cleanup
  // slots did not run.
  std::unique_ptr<tm84d::Program> program_;
};

void WindowLanguagesTest::initTestCase() {
  QVERIFY(dir_.isValid());
  // This also sets the environment variable that names the bus, so it has to come before the first
  // program is built.
  empty_bus_ = tm84d::test::serve_empty_bus(dir_);
}

// By now cleanup() has destroyed the last program, so no program outlives the bus.
void WindowLanguagesTest::cleanupTestCase() { empty_bus_.reset(); }

// The dialogs object is shared by all cases. Without clearing, answers left over from one case
// would reach the next, and the indexes into the recorded questions would not start at 0.
void WindowLanguagesTest::init() { dialogs_.clear(); }

// Runs after every data row as well, also after a failed one, so a program in one language is gone
// before the next is built.
void WindowLanguagesTest::cleanup() { program_.reset(); }

void WindowLanguagesTest::start(tm84d::Language language) {
  program_ = std::make_unique<tm84d::Program>(dialogs_, dir_.path().toStdString(), language);
  // Shown, so that the menu bar is laid out; the update window is measured as built.
  main()->show();
  // Visibility and the geometry of the menu bar are read later, and they mean something only once
  // the window is really on the screen.
  QVERIFY(QTest::qWaitForWindowExposed(main()));
}

void WindowLanguagesTest::every_text_fits_its_box_data() {
  QTest::addColumn<tm84d::Language>("language");
  QTest::newRow("english") << tm84d::Language::english;
  QTest::newRow("russian") << tm84d::Language::russian;
}

void WindowLanguagesTest::every_text_fits_its_box() {
  QFETCH(tm84d::Language, language);
  start(language);
  // The casts give both pointers one type, which the braced list needs. A failed check leaves the
  // slot at once, so the message names the first control that does not fit.
  for (QWidget* window : {static_cast<QWidget*>(main()), static_cast<QWidget*>(fu())}) {
    for (QLabel* label : window->findChildren<QLabel*>()) {
      const QFontMetrics metrics(label->font());
      const QString what = label->objectName() + QStringLiteral(": ") + label->text();
      // The full text is measured as one line, even for a label that may wrap.
      QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->contentsRect().width(), qPrintable(what));
      // The height needed at the current width matters only with word wrap, so other labels pass
      // here whatever heightForWidth returns.
      QVERIFY2(label->heightForWidth(label->width()) <= label->height() || !label->wordWrap(), qPrintable(what));
      // One pixel of excess is allowed: a font 16 pixels high passes in a label of 15 but not in
      // one of 14.
      QVERIFY2(metrics.height() <= label->height() + 1, qPrintable(what));
      // Geometry is in the parent's coordinates, hence the comparison with the parent's own
      // rectangle. A text can fit its label while the label itself sticks out of the panel.
      QVERIFY2(label->parentWidget()->rect().contains(label->geometry()), qPrintable(what));
    }
    for (QComboBox* combo : window->findChildren<QComboBox*>()) {
      const QFontMetrics metrics(combo->font());
      for (int i = 0; i < combo->count(); ++i) {
        const QString what = combo->objectName() + QStringLiteral(": ") + combo->itemText(i);
        QVERIFY2(metrics.horizontalAdvance(combo->itemText(i)) <= text_room(combo), qPrintable(what));
      }
    }
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
      const QString what = button->objectName() + QStringLiteral(": ") + button->text();
      QVERIFY2(QFontMetrics(button->font()).horizontalAdvance(button->text()) <= text_room(button), qPrintable(what));
    }
  }
  // The field shows one state at a time, so both words are measured directly. They are translated
  // after start(), when the program of this row is in place.
  auto* key = find<QLineEdit>(main(), "key");
  for (const QString& state : {tm84d::Tfmain::tr("ON"), tm84d::Tfmain::tr("OFF")}) {
    QVERIFY2(QFontMetrics(key->font()).horizontalAdvance(state) <= text_room(key), qPrintable(state));
  }
  // A menu bar too narrow for its items hides the last ones behind an extension button.
  QMenuBar* bar = main()->menuBar();
  for (QAction* item : bar->actions()) {
    QVERIFY2(bar->rect().contains(bar->actionGeometry(item)), qPrintable(item->text()));
  }
  // The button may exist as a child of the bar without being needed, so its visibility is tested
  // and not its presence.
  for (QToolButton* extension : bar->findChildren<QToolButton*>()) {
    QVERIFY2(!extension->isVisible(), qPrintable(extension->objectName()));
  }
}

void WindowLanguagesTest::english_windows_show_no_russian() {
  start(tm84d::Language::english);
  // One Cyrillic letter anywhere in a text is enough to fail, even one that looks just like a
  // Latin letter.
  const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
  int texts = 0;
  for (QWidget* window : {static_cast<QWidget*>(main()), static_cast<QWidget*>(fu())}) {
    for (const Shown& shown : texts_of(window)) {
      QVERIFY2(!shown.text.contains(cyrillic), qPrintable(shown.control + QStringLiteral(": ") + shown.text));
      ++texts;
    }
  }
  // The walk saw the windows' texts, not an empty tree.
  QVERIFY(texts > 60);
  // Absence of Cyrillic would also hold for an empty or wrong text, so a few controls of each
  // window are compared word for word.
  const struct {
    QWidget* window;
    const char* control;
    QString text;
  } samples[] = {
      {main(), "Label0_0", QStringLiteral("Output type")},
      {main(), "lbl17", QStringLiteral("Dependency group")},
      {main(), "lbl18", QStringLiteral("Key")},
      {fu(), "select", QStringLiteral("SELECT FILE")},
      {fu(), "def", QStringLiteral("Reset settings")},
      {fu(), "cancel", QStringLiteral("Close")},
  };
  // Labels and buttons have no common base with text(), so the cast decides which one is read. A
  // new sample must name one of these two kinds, as the second cast is not checked for null.
  for (const auto& sample : samples) {
    const QWidget* control = find<QWidget>(sample.window, sample.control);
    const QString text = qobject_cast<const QLabel*>(control) != nullptr
                             ? qobject_cast<const QLabel*>(control)->text()
                             : qobject_cast<const QAbstractButton*>(control)->text();
    QCOMPARE(text, sample.text);
  }
  QCOMPARE(find<QComboBox>(main(), "tsource3")->itemText(3), QStringLiteral("Inverted GPI"));
  // The current text depends on the chosen item, so this relies on the bus having no panel whose
  // settings could change the choice.
  QCOMPARE(find<QComboBox>(main(), "tncolor0")->currentText(), QStringLiteral("Red"));
  QCOMPARE(find<QComboBox>(main(), "key_func")->currentText(), QStringLiteral("Lock the keys"));
  QCOMPARE(main()->menuBar()->actions().first()->text(), QStringLiteral("File"));
  QCOMPARE(find<QAction>(main(), "N1001")->text(), QStringLiteral("100%"));
  QCOMPARE(main()->windowTitle(), QStringLiteral("TM-84D"));
  // Qt's own buttons speak English again, not the Russian of a program before.
  QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Cancel | QMessageBox::No);
  QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Cancel"));
  // Qt marks the shortcut letter with an ampersand, which is removed before comparing.
  QCOMPARE(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("No"));
}

void WindowLanguagesTest::english_questions_and_boxes() {
  start(tm84d::Language::english);
  // The file has to exist for the overwrite question to appear; opening it for writing creates it
  // empty. "missing.cfg" is never created, so loading it fails.
  const QString existing = dir_.filePath(QStringLiteral("existing.cfg"));
  QFile file(existing);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.close();

  // Answers are queued before the action that asks for them, with file names and message buttons
  // in separate queues. Saving needs one of each: first the name, then the reply to the overwrite
  // question.
  dialogs_.message_answers.enqueue(QMessageBox::Cancel);
  find<QAction>(main(), "defClick")->trigger();
  dialogs_.file_answers.enqueue(existing);
  dialogs_.message_answers.enqueue(QMessageBox::No);
  find<QAction>(main(), "saveFile")->trigger();
  dialogs_.file_answers.enqueue(dir_.filePath(QStringLiteral("missing.cfg")));
  find<QAction>(main(), "loadFile")->trigger();
  find<QAction>(main(), "About")->trigger();
  // Called directly, since there is no panel on the bus to report a reset.
  fu()->show_link_message(tm84d::LinkMessage::settings_reset);

  const QList<tm84d::test::Asked> asked = dialogs_.messages();
  QCOMPARE(asked.size(), 5);
  QCOMPARE(asked[0].title + QLatin1Char('|') + asked[0].text, QStringLiteral("Confirm|Restore the factory settings?"));
  QCOMPARE(asked[1].title + QLatin1Char('|') + asked[1].text,
           QStringLiteral("Warning|The file already exists! Overwrite it?"));
  // Only the beginning is compared, leaving the rest of the message open.
  QVERIFY2(asked[2].text.startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(dir_.filePath(QStringLiteral("missing.cfg")))),
           qPrintable(asked[2].text));
  // The three values are empty because no panel has given its identity, but the spaces after the
  // colons remain.
  QCOMPARE(asked[3].title + QLatin1Char('|') + asked[3].text,
           QStringLiteral("Firmware update|Model: \nSerial number: \nFirmware version: "));
  QCOMPARE(asked[4].text, QStringLiteral("The settings have been reset!"));
  // This list holds file dialogs and messages together in the order asked: entry 0 is the question
  // about factory settings, so entry 1 is the dialog for saving.
  const QList<tm84d::test::Asked> files = dialogs_.asked;
  QCOMPARE(files[1].filter, QStringLiteral("Configuration File (*.cfg)"));
}

void WindowLanguagesTest::russian_again_after_english() {
  start(tm84d::Language::english);
  // Assigning a new program would build it before destroying the old one, so the English program
  // is removed first and the Russian one starts after it has gone.
  program_.reset();
  start(tm84d::Language::russian);
  QCOMPARE(find<QLabel>(main(), "Label0_0")->text(), QStringLiteral("Тип выхода"));
  QCOMPARE(find<QComboBox>(main(), "tsource0")->currentText(), QStringLiteral("ВЫХОД"));
  QCOMPARE(find<QPushButton>(fu(), "select")->text(), QStringLiteral("ВЫБРАТЬ ФАЙЛ"));
  // Built after the second start, so its standard button takes its text from the translation then
  // in force.
  QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Cancel);
  QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Отмена"));
}

QTEST_MAIN(WindowLanguagesTest)
#include "tst_window_languages.moc"

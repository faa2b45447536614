// The main window as designed, before any panel has answered: controls, places, lists,
// colours, menus, tab order, centring, the disabled state with a usable menu; and the key
// button class on its own.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>

#include "link/link.h"
#include "mainwindow/hs_speed_button.h"
#include "mainwindow/program.h"
#include "mainwindow/umain.h"
#include "sim/simulated_panel.h"
#include "tests/mainwindow/scripted_dialogs.h"
#include "tests/mainwindow/window_fixture.h"
#include "update/uu.h"

using tm84d::THSColorStyle;
using tm84d::THSSpeedButton;

// Compares the main window with literal tables of names, texts, rectangles and colours while the
// program runs against a bus that has no panel on it. One Program is built before the first test
// and shared by the rest through main_, apart from two tests that make a key button of their own.
// Qt Test calls the slots in the order they are declared, and state carries over from one to the
// next. The brightness check, which expects no item marked, therefore has to come before the test
// that picks "50%", and the test that closes the window has to stay last.
class DesignTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void design_time_selections();
  void control_places_and_tags_data();
  void control_places_and_tags();
  void caption_edits_and_key_switch();
  void brightness_menu();
  void tab_order();
  void centred_and_disabled_with_usable_menu();
  void key_button_reports_every_mouse_button_data();
  void key_button_reports_every_mouse_button();
  void key_button_colour_styles();
  void one_face_for_both_scripts();
  void qt_texts_are_russian();
  void close_ends_the_program();

 private:
  // Usable only once initTestCase has set main_. Callers in this class dereference the result at
  // once, with no null check of their own.
  template <class T>
  T* find(const char* name) {
    return tm84d::test::find_control<T>(main_, name);
  }

  // Declared first so that it is destroyed last: the bus and the program are both set up in this
  // folder.
  QTemporaryDir dir_;
  std::unique_ptr<tm84d::sim::SimulatedPanel> empty_bus_;
  // Handed to program_ by reference to answer and record its message boxes, so it is declared
  // ahead of it and outlives it.
  tm84d::test::ScriptedDialogs dialogs_;
  std::unique_ptr<tm84d::Program> program_;
  // Borrowed from program_, which owns the window. It dangles once cleanupTestCase has reset
  // program_.
  tm84d::Tfmain* main_ = nullptr;
};

void DesignTest::initTestCase() {
  // A failure here makes Qt Test skip the test functions, so they may rely on main_ being set.
  QVERIFY(dir_.isValid());
  // A bus with no panel on it: the window must stay as designed.
  empty_bus_ = tm84d::test::serve_empty_bus(dir_);
  // Comes after the bus, so that the bus is already being served when the program's link starts to
  // search.
  program_ = std::make_unique<tm84d::Program>(dialogs_, dir_.path().toStdString());
  main_ = &program_->main_window();
}

void DesignTest::cleanupTestCase() {
  // Reverse of the set-up order: the program and its link go while the bus still exists.
  program_.reset();
  empty_bus_.reset();
}

void DesignTest::design_time_selections() {
  // Each prefix stands for five lists, one per key: "tout" covers tout0 to tout4, and all five
  // must start on the same text.
  const struct {
    const char* prefix;
    const char* text;
  } lists[] = {{"tout", "Toggle"},
               {"tsource", "ВЫХОД"},
               {"tcolor", "Зелёный"},
               {"tncolor", "Красный"},
               {"group", "Независимая"}};
  for (const auto& list : lists) {
    for (int k = 0; k < 5; ++k) {
      const QString name = QString::fromLatin1(list.prefix) + QString::number(k);
      auto* combo = main_->findChild<QComboBox*>(name);
      QVERIFY2(combo != nullptr, qPrintable(name));
      QCOMPARE(combo->currentText(), QString::fromUtf8(list.text));
      QVERIFY(!combo->isEditable());
    }
  }
  // Spot checks near the end of the lists. QComboBox gives an empty text for an index it does not
  // have, so a list that is too short fails here too.
  QCOMPARE(find<QComboBox>("tout0")->count(), 4);
  QCOMPARE(find<QComboBox>("tout0")->itemText(3), QStringLiteral("Pulse 400 ms"));
  QCOMPARE(find<QComboBox>("tsource0")->itemText(3), QStringLiteral("invert GPI"));
  QCOMPARE(find<QComboBox>("tncolor0")->itemText(3), QStringLiteral("Жёлтый"));
  QCOMPARE(find<QComboBox>("group0")->itemText(2), QStringLiteral("Группа №2"));
  auto* key_func = find<QComboBox>("key_func");
  QCOMPARE(key_func->currentText(), QStringLiteral("Блокировка клавиатуры"));
  QCOMPARE(key_func->itemText(2), QStringLiteral("Отключение выходов"));
  for (int k = 0; k < 5; ++k) {
    auto* button = main_->findChild<THSSpeedButton*>(QStringLiteral("b%1").arg(k));
    QVERIFY(button != nullptr);
    // Object names count from 0 and captions from 1, so b0 reads "1" and b4 reads "5".
    QCOMPARE(button->text(), QString::number(k + 1));
    QCOMPARE(button->color_style(), THSColorStyle::lcsChrome);
    // The drawing style does not follow from the colour style: these buttons are lcsChrome with
    // bsNormal, while key_button_colour_styles expects bsModern after setting lcsChrome through
    // set_color_style.
    QCOMPARE(button->drawing_style(), THSSpeedButton::DrawingStyle::bsNormal);
    QCOMPARE(button->colors().face, QColor(192, 192, 192));
  }
}

void DesignTest::control_places_and_tags_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  // A tag of -1 means that the row makes no claim about the Tag property.
  QTest::addColumn<int>("tag");
  QTest::newRow("b0") << "b0" << QRect(20, 20, 138, 57) << 0;
  QTest::newRow("b4") << "b4" << QRect(630, 20, 138, 57) << 4;
  QTest::newRow("cap2_0") << "cap2_0" << QRect(325, 83, 138, 18) << 4;
  // Caption tags count through both lines of each key, 2 * key + line, so cap2_1 has 2 * 2 + 1 =
  // 5.
  QTest::newRow("cap2_1") << "cap2_1" << QRect(325, 107, 138, 18) << 5;
  QTest::newRow("cap4_1") << "cap4_1" << QRect(630, 107, 138, 18) << 9;
  QTest::newRow("tout1") << "tout1" << QRect(172, 158, 138, 24) << 1;
  QTest::newRow("tsource3") << "tsource3" << QRect(478, 206, 138, 24) << 3;
  QTest::newRow("tcolor2") << "tcolor2" << QRect(325, 255, 138, 24) << 2;
  QTest::newRow("tncolor0") << "tncolor0" << QRect(20, 304, 138, 24) << 0;
  QTest::newRow("group4") << "group4" << QRect(630, 352, 138, 24) << 4;
  QTest::newRow("key_func") << "key_func" << QRect(293, 419, 201, 24) << 0;
  QTest::newRow("key") << "key" << QRect(377, 394, 57, 24) << -1;
  QTest::newRow("Label0_0") << "Label0_0" << QRect(23, 136, 138, 16) << -1;
  QTest::newRow("lbl1") << "lbl1" << QRect(325, 140, 138, 16) << -1;
  QTest::newRow("Label1_1") << "Label1_1" << QRect(172, 188, 138, 16) << -1;
  QTest::newRow("lbl10") << "lbl10" << QRect(630, 189, 138, 16) << -1;
  QTest::newRow("lbl8") << "lbl8" << QRect(478, 286, 138, 16) << -1;
  QTest::newRow("lbl17") << "lbl17" << QRect(630, 334, 138, 16) << -1;
  QTest::newRow("lbl18") << "lbl18" << QRect(330, 399, 41, 16) << -1;
}

void DesignTest::control_places_and_tags() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  QFETCH(int, tag);
  auto* control = main_->findChild<QWidget*>(name);
  QVERIFY(control != nullptr);
  // The rectangle is relative to the control's parent, so moving the window does not change it.
  QCOMPARE(control->geometry(), geometry);
  if (tag >= 0) QCOMPARE(control->property("Tag").toInt(), tag);
  if (auto* label = qobject_cast<QLabel*>(control)) {
    // Every label's text fits on its one line, in a face wider than the designed one.
    const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
    QVERIFY2(needed <= label->width(), qPrintable(label->text()));
    // A wrapping label lays its text out as one line (a second would be cut off).
    if (label->wordWrap()) {
      const int line = QFontMetrics(label->font()).lineSpacing();
      // The limit of one and a half lines separates one line from two without demanding an exact
      // height. With a line spacing of 16 the limit is 24: one line of 16 passes and two of 32
      // fail.
      QVERIFY2(label->heightForWidth(label->width()) < line + line / 2, qPrintable(label->text()));
    }
    QVERIFY(label->alignment().testFlag(Qt::AlignHCenter));
  }
}

void DesignTest::caption_edits_and_key_switch() {
  for (int k = 0; k < 5; ++k) {
    for (int line = 0; line < 2; ++line) {
      auto* edit = main_->findChild<QLineEdit*>(QStringLiteral("cap%1_%2").arg(k).arg(line));
      QVERIFY(edit != nullptr);
      QVERIFY(edit->text().isEmpty());
      QVERIFY(!edit->hasFrame());
      QCOMPARE(edit->alignment(), Qt::AlignCenter);
      // The same numbering as in the table of places, here checked for all ten edits: cap0_0 has
      // 0, cap3_1 has 7 and cap4_1 has 9.
      QCOMPARE(edit->property("Tag").toInt(), 2 * k + line);
      // Shown in the default edit colour, which stands out from the window's face.
      const QColor shown =
          main_->centralWidget()->grab(edit->geometry()).toImage().pixelColor(3, 3);
      // The pixel is taken from a rendering of the central widget, which grab can make before the
      // window is shown. The reference is a fresh QLineEdit, so the expected colour follows the
      // application's palette and not a literal.
      QCOMPARE(shown, QLineEdit().palette().color(QPalette::Base));
      QVERIFY(shown != main_->centralWidget()->palette().color(QPalette::Button));
    }
  }
  auto* key = find<QLineEdit>("key");
  QCOMPARE(key->text(), QStringLiteral("OFF"));
  QVERIFY(key->isReadOnly());
  QCOMPARE(key->palette().color(QPalette::Base), QColor(249, 217, 217));
  QCOMPARE(find<QLabel>("lbl18")->text(), QStringLiteral("Ключ"));
  QCOMPARE(find<QLabel>("lbl13")->text(), QStringLiteral("Группа зависимости"));
  QCOMPARE(find<QLabel>("Label1_1")->text(), QStringLiteral("Источник подсветки"));
}

void DesignTest::brightness_menu() {
  const char* const names[] = {"N1001", "N881", "N751", "N621", "N501", "N381", "N251", "N121"};
  const char* const captions[] = {"100%", "88%", "75%", "62%", "50%", "38%", "25%", "12%"};
  auto* menu = find<QMenu>("BrightnessSel");
  QCOMPARE(menu->title(), QStringLiteral("Яркость"));
  const QList<QAction*> items = menu->actions();
  QCOMPARE(items.size(), 8);
  for (int index = 0; index < 8; ++index) {
    QAction* item = items[index];
    QCOMPARE(item->objectName(), QString::fromLatin1(names[index]));
    QCOMPARE(item->text(), QString::fromLatin1(captions[index]));
    // Tags run against the menu order: "100%" at index 0 has 7 and "12%" at index 7 has 0. "50%"
    // at index 4 has 7 - 4 = 3, the value that a later test reads back from the settings.
    QCOMPARE(item->property("Tag").toInt(), 7 - index);
    QVERIFY(item->isCheckable());
    // Holds only while nothing has triggered an item, because the window is shared with the later
    // tests.
    QVERIFY(!item->isChecked());
  }
  QVERIFY(items[4]->actionGroup() != nullptr);
  // An exclusive group is what clears the previous mark when another item is chosen.
  QVERIFY(items[4]->actionGroup()->isExclusive());

  QStringList bar;
  for (QAction* action : main_->menuBar()->actions()) bar << action->text();
  QCOMPARE(bar, (QStringList{"Файл", "Обновление ПО", "Сброс", "Яркость", "Об изделии"}));
  QStringList file;
  for (QAction* action : find<QMenu>("N3")->actions()) file << action->text();
  QCOMPARE(file, (QStringList{"Загрузить из файла", "Сохранить в файл", "Закрыть"}));
}

void DesignTest::tab_order() {
  QStringList expected;
  // Appends the four lists of key k from top to bottom. The group lists are left out because they
  // come together near the end of the order.
  const auto lists = [&expected](int k) {
    for (const char* stem : {"tout", "tsource", "tcolor", "tncolor"}) {
      expected << QString::fromLatin1(stem) + QString::number(k);
    }
  };
  const auto captions = [&expected](int k) {
    expected << QStringLiteral("cap%1_0").arg(k) << QStringLiteral("cap%1_1").arg(k);
  };
  // The order goes by pairs of keys: the lists of both, then the captions of both, with key 4 on
  // its own. The comma operator evaluates from left to right, so the names are appended in the
  // order written.
  lists(0), lists(1), captions(0), captions(1), lists(2), lists(3), captions(2), captions(3);
  lists(4), captions(4);
  for (int k = 0; k < 5; ++k) expected << QStringLiteral("group%1").arg(k);
  expected << QStringLiteral("key_func") << QStringLiteral("key");
  // Five keys with four lists and two captions each make 30, five group lists make 35, and
  // key_func and key make 37.
  QCOMPARE(expected.size(), 37);  // tab positions 0 to 36

  QStringList chain;
  // The focus chain is a ring, so the walk needs a fixed start: tout0, the first expected name.
  QWidget* w = main_->findChild<QWidget*>(expected.front());
  for (int i = 0; i < 37 && w != nullptr; ++i) {
    chain << w->objectName();
    // Steps at least once, since w already stands on a recorded control, and then passes over
    // widgets that are not expected stops, such as labels. Arriving at main_ ends the search. If
    // that happens too early, the window's own name enters the chain and the comparison fails.
    do {
      w = w->nextInFocusChain();
    } while (w != nullptr && !expected.contains(w->objectName()) && w != main_);
  }
  QCOMPARE(chain, expected);
}

void DesignTest::centred_and_disabled_with_usable_menu() {
  main_->show();
  // The frame has its final size and place only once the window system has shown the window, so
  // nothing is measured before that.
  QVERIFY(QTest::qWaitForWindowExposed(main_, 30000));
  const QSize screen = main_->screen()->geometry().size();
  const QRect frame = main_->frameGeometry();
  // Each half is rounded down on its own, which can differ by a pixel from halving the difference.
  // For a screen 1920 wide and a frame 789 wide this gives 960 - 394 = 566, where (1920 - 789) / 2
  // would give 565.
  QCOMPARE(frame.left(), screen.width() / 2 - frame.width() / 2);
  QCOMPARE(frame.top(), screen.height() / 2 - frame.height() / 2);
  QCOMPARE(main_->windowTitle(), QStringLiteral("TM-84D"));
  QCOMPARE(main_->centralWidget()->size(), QSize(788, 463));

  // The link starts on activation and finds no panel on the empty bus.
  main_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(main_, 30000));
  // A fixed wait, because a search that finds nothing enables no control that the test could wait
  // for.
  QTest::qWait(300);
  // The search is recursive, and a widget also counts as disabled when an ancestor is. The menu
  // bar lies outside the central widget, so it is checked separately below.
  for (QWidget* control : main_->centralWidget()->findChildren<QWidget*>()) {
    QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
  }
  QVERIFY(main_->menuBar()->isEnabled());

  // Drops anything recorded so far, so that the count of one below belongs to the About box alone.
  dialogs_.clear();
  main_->findChild<QAction*>(QStringLiteral("About"))->trigger();
  QCOMPARE(dialogs_.messages().size(), 1);
  // Model, serial number and version stay blank after their labels because no panel has supplied
  // them.
  QCOMPARE(tm84d::test::describe(dialogs_.messages().front()),
           tm84d::test::describe(QMessageBox::Information,
                                 QStringLiteral("Обновление программного обеспечения"),
                                 QStringLiteral("Модель: \nСерийный номер: \nВерсия ПО: "),
                                 QMessageBox::Ok));

  // "50%" marks that item only.
  QAction* half = main_->findChild<QAction*>(QStringLiteral("N501"));
  half->trigger();
  for (QAction* item : main_->findChild<QMenu*>(QStringLiteral("BrightnessSel"))->actions()) {
    QCOMPARE(item->isChecked(), item == half);
  }
  // The choice reaches the settings even with no panel connected, as the item's Tag and not as its
  // percentage.
  QCOMPARE(program_->link().settings().load().brg, 3);
}

void DesignTest::key_button_reports_every_mouse_button_data() {
  QTest::addColumn<Qt::MouseButton>("button");
  QTest::newRow("left") << Qt::LeftButton;
  QTest::newRow("right") << Qt::RightButton;
  QTest::newRow("middle") << Qt::MiddleButton;
}

void DesignTest::key_button_reports_every_mouse_button() {
  QFETCH(Qt::MouseButton, button);
  THSSpeedButton key(QStringLiteral("1"));
  key.resize(138, 57);
  key.show();
  QVERIFY(QTest::qWaitForWindowExposed(&key));
  // Both spies are attached before the press, or the first signal would be missed.
  QSignalSpy down(&key, &THSSpeedButton::mouse_down);
  QSignalSpy up(&key, &THSSpeedButton::mouse_up);
  QTest::mousePress(&key, button, {}, QPoint(60, 30));
  QCOMPARE(down.size(), 1);
  QCOMPARE(down.front().front().value<Qt::MouseButton>(), button);
  // A plain Qt button goes down for the left mouse button only; this class must do so for the
  // right and middle ones as well.
  QVERIFY(key.isDown());
  // While held the face is white.
  QCOMPARE(key.grab().toImage().pixelColor(60, 30), QColor(255, 255, 255));
  // The release signal must wait for the real release and not come along with the press.
  QCOMPARE(up.size(), 0);
  QTest::mouseRelease(&key, button, {}, QPoint(60, 30));
  QCOMPARE(up.size(), 1);
  QVERIFY(!key.isDown());
  QVERIFY(key.grab().toImage().pixelColor(60, 30) != QColor(255, 255, 255));
}

void DesignTest::key_button_colour_styles() {
  const struct {
    THSColorStyle style;
    QColor face, light, shadow, hot;
  } table[] = {
      {THSColorStyle::lcsChrome, {192, 192, 192}, {255, 255, 255}, {192, 192, 192}, {208, 208, 208}},
      {THSColorStyle::lcsGreen, {0, 175, 0}, {48, 255, 48}, {0, 128, 0}, {96, 207, 96}},
      {THSColorStyle::lcsRed, {255, 0, 0}, {255, 192, 192}, {192, 0, 0}, {255, 112, 112}},
      {THSColorStyle::lcsGold, {192, 192, 0}, {255, 255, 0}, {128, 128, 0}, {223, 223, 0}},
  };
  THSSpeedButton key(QStringLiteral("3"));
  key.resize(138, 57);
  // One button goes through all the styles in turn, so colours left over from the previous row
  // would show up as a failure.
  for (const auto& row : table) {
    key.set_color_style(row.style);
    QCOMPARE(key.color_style(), row.style);
    QCOMPARE(key.drawing_style(), THSSpeedButton::DrawingStyle::bsModern);
    QCOMPARE(key.colors().face, row.face);
    QCOMPARE(key.colors().light, row.light);
    QCOMPARE(key.colors().shadow, row.shadow);
    QCOMPARE(key.colors().hot_track, row.hot);
    // Light upper edge, shadow lower edge, and the face colour across the middle.
    const QImage image = key.grab().toImage();
    QCOMPARE(image.pixelColor(70, 1), row.light);
    QCOMPARE(image.pixelColor(70, 54), row.shadow);
    const QColor middle = image.pixelColor(4, 26);
    // The middle need only be near the face colour, at most 23 away in each channel. For lcsGreen,
    // with a face green of 175, anything from 152 to 198 passes.
    QVERIFY2(std::abs(middle.red() - row.face.red()) < 24 &&
                 std::abs(middle.green() - row.face.green()) < 24 &&
                 std::abs(middle.blue() - row.face.blue()) < 24,
             qPrintable(middle.name()));
  }
}

void DesignTest::one_face_for_both_scripts() {
  struct Use {
    // Names the case in the failure message, since all the uses run in one loop.
    const char* what;
    QFont font;
    int pixel_height;
  };
  auto* b0 = find<THSSpeedButton>("b0");
  const Use uses[] = {
      {"window", main_->centralWidget()->font(), 13},
      {"list", find<QComboBox>("tout0")->font(), 13},
      {"caption", find<QLineEdit>("cap0_0")->font(), 13},
      {"label", find<QLabel>("Label0_2")->font(), 13},
      {"key button", b0->caption_font(), 21},
  };
  const QString family = uses[0].font.family();
  for (const Use& use : uses) {
    // The face the text is really drawn in has the Latin and the Cyrillic letters both, so
    // neither script falls back to another face.
    const QFontInfo drawn(use.font);
    // QFontInfo describes the font that was actually matched, not the one requested. If the
    // requested family were not installed, the substitute's name would appear here and differ.
    QCOMPARE(drawn.family(), family);
    QVERIFY2(drawn.bold(), use.what);
    QCOMPARE(drawn.pixelSize(), use.pixel_height);
    // QRawFont stands for a single physical face without Qt's fallback to other fonts, so a
    // missing letter cannot be hidden by a substitute.
    const QRawFont raw = QRawFont::fromFont(use.font);
    for (const QChar c : QStringLiteral("AgЖёЙ№")) {
      QVERIFY2(raw.supportsCharacter(c), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(use.what), c)));
    }
  }
}

void DesignTest::qt_texts_are_russian() {
  // Qt's own buttons in the window's questions and boxes.
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("?"),
                  QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
  QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Отмена"));
  // Qt may put an ampersand in a button's text to mark its shortcut letter, so it is removed
  // before comparing.
  QCOMPARE(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("Да"));
  QCOMPARE(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("Нет"));
}

void DesignTest::close_ends_the_program() {
  // The main window is the only primary window (the update window belongs to it), so its
  // closing is the last one and ends the event loop.
  QVERIFY(main_->testAttribute(Qt::WA_QuitOnClose));
  QCOMPARE(program_->update_window().parentWidget(), main_);
  main_->findChild<QAction*>(QStringLiteral("toClose"))->trigger();
  // The window was shown by centred_and_disabled_with_usable_menu, so its being hidden now is the
  // effect of the action. Run alone, this check would hold without any closing.
  QVERIFY(!main_->isVisible());
}

// Creates the QApplication before the test object runs, which the widgets need. The moc output is
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(DesignTest)
#include "tst_mainwindow_design.moc"

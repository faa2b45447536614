// The real main window against a simulated panel, through the real link and HID library:
// edits reach the panel at once, replies are shown, keys are pressed from the window, and
// configuration files are saved and loaded.
#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>
#include <csignal>
#include <optional>
#include <sys/resource.h>

#include "link/commands.h"
#include "link/link.h"
#include "mainwindow/hs_speed_button.h"
#include "mainwindow/program.h"
#include "mainwindow/umain.h"
#include "base/codepage.h"
#include "sim/simulated_panel.h"
#include "tests/fifo_release.h"
#include "tests/mainwindow/scripted_dialogs.h"

using tm84d::THSColorStyle;
using tm84d::THSSpeedButton;
using tm84d::Tsettings;
using tm84d::WrittenBytes;
using Bytes = std::vector<std::uint8_t>;
using tm84d::test::describe;

namespace {

// Upper bound for a single wait, in milliseconds. The QTRY macros and polls_pass go on as soon as
// their condition holds, so a passing run does not spend this time; it only decides how long a
// failing one takes to report.
constexpr int wait_ms = 10000;

// Copies the fixed 113-byte record into the vector type that saves() returns, so that QCOMPARE can
// set the two side by side.
Bytes bytes_of(const WrittenBytes& written) { return {written.begin(), written.end()}; }

// Types `text` as key presses; unlike QTest::keyClicks it takes letters beyond ASCII.
void type_text(QWidget* widget, const QString& text) {
  // Key_unknown leaves the event's text as the only thing the widget can go by. An empty string
  // sends no event, which the "empty" caption row relies on.
  for (const QChar c : text) {
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// A normalised record that differs from the factory values in every kind of field.
Tsettings base_record() {
  // Output types become 0, 1, 2, 3, 0 and groups 0, 1, 2, 0, 1 for keys 0 to 4. The test cases
  // lean on these values: "group4" starts at 1, so picking its last item is a real change. Second
  // captions stay as in the factory record, which is why "cap2_1" is expected to read "3".
  Tsettings s = tm84d::factory_settings();
  for (int k = 0; k < tm84d::key_count; ++k) {
    s.otype[k] = static_cast<std::uint8_t>(k % 4);
    s.group[k] = static_cast<std::uint8_t>(k % 3);
    tm84d::store_caption(s, k, 0, "Кнопка");
  }
  s.brg = 2;
  s.key_func = 2;
  return s;
}

}  // namespace

// One panel, one program and one window serve all the cases. Qt Test runs the slots in the order
// declared here, calling init() before each case and again before each data row, so a case may
// change the record freely but must leave the panel plugged in and answering. A slot ending in
// _data fills the table for the slot of the same name.
class PanelTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void list_change_sends_and_gives_up_focus_data();
  void list_change_sends_and_gives_up_focus();
  void group_and_key_switch_lists_keep_focus();
  void caption_enter_stores_and_sends_data();
  void caption_enter_stores_and_sends();
  void caption_left_without_enter_restores();
  void caption_typed_past_its_bytes_shows_the_stored_ones();
  void caption_typing_survives_switching_windows();
  void caption_typing_survives_a_reply();
  void caption_entered_on_the_windows_activation();
  void wheel_over_lists_sends_nothing();
  void key_held_across_a_device_search_is_released();
  void release_during_the_press_wait_follows_it();
  void poll_timer_runs_every_100_ms();
  void key_switch_field();
  void key_lights_data();
  void key_lights();
  void brightness_mark_data();
  void brightness_mark();
  void values_without_an_item_show_no_selection();
  void factory_reset_cancel_and_ok();
  void right_button_click_presses_and_releases();
  void save_file_extension_rule_data();
  void save_file_extension_rule();
  void save_over_existing_file_asks();
  void load_short_file_changes_its_bytes_only();
  void load_unopenable_file_reports_once_data();
  void load_unopenable_file_reports_once();
  void save_then_load_sends_the_same_bytes();
  void about_shows_the_panel_identity();
  void failed_write_keeps_old_file();
  void boot_loader_stops_polls();  // last: the panel stays in its boot loader

 private:
  // Looks a control up by its object name and ends the whole run if there is none, so callers use
  // the result without a null check. It cannot use QVERIFY, whose bare return does not compile in
  // a function that returns a value.
  template <class T>
  T* find(const QString& name) {
    T* found = main_->findChild<T*>(name);
    if (found == nullptr) qFatal("no control %s", qPrintable(name));
    return found;
  }
  QAction* action(const char* name) { return find<QAction>(QString::fromLatin1(name)); }
  // The window itself may hold the focus; none of its controls does.
  bool no_control_focused() const {
    const QWidget* focused = main_->focusWidget();
    return focused == nullptr || focused == main_;
  }
  // Serves `record` from the panel and waits until the window has shown it.
  void settle(Tsettings record);
  // Payloads of the save packets received since the last clear_received(), oldest first. Cases
  // read front() for the first save and compare the order of press and release through the
  // indexes.
  std::vector<Bytes> saves() const;
  // Number of poll packets since the last clear_received(); it falls back to zero with each
  // clearing.
  int polls() const;
  // Waits until the panel has answered `count` more polls, so that whatever the window would
  // have sent meanwhile has arrived.
  bool polls_pass(int count);

  // Holds the socket of the virtual bus and is also the directory handed to the program. Declared
  // first, it is destroyed last, after everything that uses it.
  QTemporaryDir dir_;
  std::unique_ptr<tm84d::sim::SimulatedPanel> panel_;
  // Stands in for the message boxes and file dialogs. It is declared before program_, which is
  // built on it, and so outlives it.
  tm84d::test::ScriptedDialogs dialogs_;
  std::unique_ptr<tm84d::Program> program_;
  // Not owned: it points at the window inside program_ and must not be used once program_ is
  // reset.
  tm84d::Tfmain* main_ = nullptr;
  // Grows over the whole run and is not reset between cases, so that no two markers made by
  // settle() are the same.
  int settle_count_ = 0;
};

// The order matters: the panel must be on its socket and the environment variable set before the
// program is built, because the program looks for its device from then on.
void PanelTest::initTestCase() {
  QVERIFY(dir_.isValid());
  const std::filesystem::path socket = dir_.filePath(QStringLiteral("bus")).toStdString();
  panel_ = std::make_unique<tm84d::sim::SimulatedPanel>(socket);
  // Key 1's output type differs from the list's design-time item, so that showing it is seen.
  Tsettings first = base_record();
  first.otype[0] = 1;
  panel_->set_record(first);
  qputenv("HIDLIB_VIRTUAL_BUS", QByteArray(socket.c_str()));
  program_ = std::make_unique<tm84d::Program>(dialogs_, dir_.path().toStdString());
  main_ = &program_->main_window();
  main_->show();
  main_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(main_, 30000));
  // The controls are enabled only while a panel is connected, so an enabled list is the sign that
  // the link has found it.
  QTRY_VERIFY_WITH_TIMEOUT(find<QWidget>(QStringLiteral("tout0"))->isEnabled(), wait_ms);
  // No list holds the focus when the window first shows, so the first replies show every one.
  QVERIFY(no_control_focused());
  QTRY_COMPARE_WITH_TIMEOUT(find<QComboBox>(QStringLiteral("tout0"))->currentIndex(), 1, wait_ms);
}

void PanelTest::cleanupTestCase() {
  // The program goes first, so that its link is closed while the panel at the other end still
  // exists.
  program_.reset();
  panel_.reset();
}

// Brings window and panel to the same known state. The focus is taken from the controls first,
// because a focused list or an edit being typed in does not follow replies and would keep the
// previous case's value. The received packets are cleared last, so that whatever arrived during
// settling is not counted for the case.
void PanelTest::init() {
  main_->activateWindow();
  main_->setFocus(Qt::OtherFocusReason);
  settle(base_record());
  panel_->clear_received();
  dialogs_.clear();
}

// The record is taken by value, so the marker does not get into the caller's copy. It does get
// into the panel's record: a case that compares with its own record must keep clear of key 4's
// second caption, bytes 104 to 111 of the written part.
void PanelTest::settle(Tsettings record) {
  // A caption of its own tells this record's refresh from any earlier one.
  const std::string marker = std::string("m").append(std::to_string(++settle_count_));
  tm84d::store_caption(record, 4, 1, marker);
  panel_->set_record(record);
  auto* edit = find<QLineEdit>(QStringLiteral("cap4_1"));
  // All controls are refreshed from the same record, so once the marker shows, the callers check
  // the others without waiting. This would time out if "cap4_1" itself were being edited; no case
  // types there.
  QTRY_COMPARE_WITH_TIMEOUT(edit->text(), QString::fromStdString(marker), wait_ms);
}

std::vector<Bytes> PanelTest::saves() const {
  std::vector<Bytes> found;
  for (const auto& packet : panel_->received()) {
    if (packet.cmd == tm84d::cmd_save) found.push_back(packet.payload);
  }
  return found;
}

int PanelTest::polls() const {
  int n = 0;
  for (const auto& packet : panel_->received()) n += packet.cmd == tm84d::cmd_poll ? 1 : 0;
  return n;
}

bool PanelTest::polls_pass(int count) {
  // The target counts from the polls already received, so packets must not be cleared while this
  // waits. With 5 polls so far and a count of 3, it returns true at the eighth.
  const int target = polls() + count;
  QDeadlineTimer deadline(wait_ms);
  while (polls() < target) {
    if (deadline.hasExpired()) return false;
    // qWait keeps the event loop running; a plain sleep would stop the window's poll timer and
    // with it the polls being waited for.
    QTest::qWait(10);
  }
  return true;
}

// The offsets show the layout of the written record, five bytes to a field, one for each key:
// output types from 0, sources from 5, "tncolor" from 10 and "tcolor" from 15. So "tcolor4" is at
// 15 + 4 = 19 and "tsource1" at 5 + 1 = 6.
void PanelTest::list_change_sends_and_gives_up_focus_data() {
  QTest::addColumn<QString>("list");
  QTest::addColumn<int>("key");  // Qt::Key_Home selects the first item, Qt::Key_End the last
  QTest::addColumn<int>("offset");
  QTest::addColumn<int>("value");
  QTest::newRow("tout2 Pulse 400 ms") << "tout2" << int(Qt::Key_End) << 2 << 3;
  QTest::newRow("tsource1 Не активна") << "tsource1" << int(Qt::Key_Home) << 6 << 0;
  QTest::newRow("tcolor4 Жёлтый") << "tcolor4" << int(Qt::Key_End) << 19 << 3;
  QTest::newRow("tncolor0 Жёлтый") << "tncolor0" << int(Qt::Key_End) << 10 << 3;
}

void PanelTest::list_change_sends_and_gives_up_focus() {
  QFETCH(QString, list);
  QFETCH(int, key);
  QFETCH(int, offset);
  QFETCH(int, value);
  auto* combo = find<QComboBox>(list);
  combo->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(combo, static_cast<Qt::Key>(key));
  QTRY_VERIFY_WITH_TIMEOUT(!saves().empty(), wait_ms);
  // The panel's record may be read before or after it has taken the save. Either way only the byte
  // at the offset can differ, and that one is overwritten below, so the comparison does not depend
  // on timing.
  Bytes expected = bytes_of(tm84d::written_part(panel_->record()));
  const Bytes sent = saves().front();
  QCOMPARE(sent.size(), std::size_t{113});
  QCOMPARE(int(sent[static_cast<std::size_t>(offset)]), value);
  expected[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(value);
  QCOMPARE(sent, expected);
  // Without the focus the list follows the replies again, and it must still show the picked item.
  QVERIFY(no_control_focused());
  QCOMPARE(combo->currentIndex(), value);
}

void PanelTest::group_and_key_switch_lists_keep_focus() {
  auto* group = find<QComboBox>(QStringLiteral("group4"));
  group->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(group, Qt::Key_End);  // "Группа №2"
  QTRY_VERIFY_WITH_TIMEOUT(!saves().empty(), wait_ms);
  // Groups start at byte 20, so key 4 is at 24. Its value goes from 1 in the base record to 2.
  QCOMPARE(int(saves().front()[24]), 2);
  QCOMPARE(main_->focusWidget(), group);

  // While it has the focus, replies do not change its selection; the others follow them.
  Tsettings reply = base_record();
  reply.group[4] = 0;
  reply.group[3] = 1;
  // Settling works although the list has the focus, because the marker caption is refreshed
  // independently of it.
  settle(reply);
  QCOMPARE(group->currentIndex(), 2);
  QCOMPARE(find<QComboBox>(QStringLiteral("group3"))->currentIndex(), 1);
  // Moving the focus away is what lets the list catch up: the panel has held group 0 all along,
  // and a later reply puts it in place of the 2 picked by hand.
  find<QComboBox>(QStringLiteral("tout0"))->setFocus(Qt::MouseFocusReason);
  QTRY_COMPARE_WITH_TIMEOUT(group->currentIndex(), 0, wait_ms);

  panel_->clear_received();
  auto* key_func = find<QComboBox>(QStringLiteral("key_func"));
  key_func->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(key_func, Qt::Key_Home);  // "Не используется"
  QTRY_VERIFY_WITH_TIMEOUT(!saves().empty(), wait_ms);
  // The key function is the last of the 113 bytes. The base record has 2 there, so choosing the
  // first item is a change.
  QCOMPARE(int(saves().front()[112]), 0);
  QCOMPARE(main_->focusWidget(), key_func);
}

// A caption takes 8 bytes, one for each letter, filled up with zeros. The explicit lengths keep
// those zeros in the QByteArray, which would otherwise end at the first one.
void PanelTest::caption_enter_stores_and_sends_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QByteArray>("stored");
  QTest::newRow("four Cyrillic letters") << "Вход" << QByteArray("\xC2\xF5\xEE\xE4\0\0\0\0", 8);
  QTest::newRow("ten letters cut to eight") << "ABCDEFGHIJ" << QByteArray("ABCDEFGH", 8);
  QTest::newRow("empty") << "" << QByteArray(8, '\0');
}

void PanelTest::caption_enter_stores_and_sends() {
  QFETCH(QString, typed);
  QFETCH(QByteArray, stored);
  auto* edit = find<QLineEdit>(QStringLiteral("cap1_1"));
  edit->setFocus(Qt::MouseFocusReason);
  // Yellow marks an edit that is being typed in; 250, 250, 250 is its colour at rest. The later
  // caption cases use the two colours to tell whether the window regards an edit as entered.
  QCOMPARE(edit->palette().color(QPalette::Base), QColor(255, 255, 0));
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  type_text(edit, typed);
  QTest::keyClick(edit, Qt::Key_Return);
  QCOMPARE(edit->palette().color(QPalette::Base), QColor(250, 250, 250));
  QVERIFY(no_control_focused());
  QTRY_VERIFY_WITH_TIMEOUT(!saves().empty(), wait_ms);
  const Bytes sent = saves().front();
  // Captions start at byte 32, with 16 bytes for each key and 8 for each of its two lines, so
  // "cap1_1" is at 32 + 16 + 8 = 56.
  QCOMPARE(QByteArray(reinterpret_cast<const char*>(sent.data()) + 56, 8), stored);
  const Bytes before = bytes_of(tm84d::written_part(base_record()));
  // Everything ahead of the caption must be untouched. The comparison with the plain base record
  // can be exact here because the marker from settle() lies further on, at byte 104.
  QVERIFY(std::equal(sent.begin(), sent.begin() + 56, before.begin()));
}

void PanelTest::caption_left_without_enter_restores() {
  auto* edit = find<QLineEdit>(QStringLiteral("cap0_0"));
  QCOMPARE(edit->text(), QStringLiteral("Кнопка"));
  edit->setFocus(Qt::MouseFocusReason);
  edit->end(false);
  type_text(edit, QStringLiteral("xyz"));
  QTest::keyClick(edit, Qt::Key_Escape);  // ordinary editing, nothing special
  QCOMPARE(edit->text(), QStringLiteral("Кнопкаxyz"));
  QCOMPARE(edit->palette().color(QPalette::Base), QColor(255, 255, 0));
  // Focus moving to another control of the same window counts as leaving the edit, and leaving
  // without Enter drops what was typed.
  find<QComboBox>(QStringLiteral("tout3"))->setFocus(Qt::MouseFocusReason);
  QCOMPARE(edit->text(), QStringLiteral("Кнопка"));
  QCOMPARE(edit->palette().color(QPalette::Base), QColor(250, 250, 250));
  // Nothing is expected to arrive, so there is nothing to wait for directly. Three answered polls
  // give a wrongly sent save the time to show up.
  QVERIFY(polls_pass(3));
  QVERIFY(saves().empty());
  // The six letters fill bytes 0 to 5; byte 6 would hold the "x" if the typing had been stored.
  QCOMPARE(panel_->record().cap[0][0][6], std::uint8_t{0});
}

void PanelTest::caption_typed_past_its_bytes_shows_the_stored_ones() {
  // The panel holds the first 8 bytes already, so none of its answers changes the record;
  // the edit must still come to show what was stored rather than what was typed. The key
  // switch turns every output off (the record's key function), so that no pulse left by an
  // earlier case changes the live state meanwhile.
  Tsettings record = base_record();
  tm84d::store_caption(record, 2, 0, "ABCDEFGH");
  panel_->set_key_switch(true);
  // Turns the key switch back when the function ends. A failed check returns from the middle of
  // the function, and without this the later cases would run with the switch on.
  const struct SwitchBack {
    tm84d::sim::SimulatedPanel& panel;
    ~SwitchBack() { panel.set_key_switch(false); }
  } switch_back{*panel_};
  settle(record);
  panel_->clear_received();
  auto* edit = find<QLineEdit>(QStringLiteral("cap2_0"));
  edit->setFocus(Qt::MouseFocusReason);
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  type_text(edit, QStringLiteral("ABCDEFGHXY"));
  QTest::keyClick(edit, Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(!saves().empty(), wait_ms);
  // The wait is for the edit to drop the "XY" it cannot store. No reply differs from the record
  // already shown, so a refresh made only on changed data would leave the ten typed letters
  // standing.
  QTRY_COMPARE_WITH_TIMEOUT(edit->text(), QStringLiteral("ABCDEFGH"), wait_ms);
}

void PanelTest::caption_typing_survives_switching_windows() {
  auto* edit = find<QLineEdit>(QStringLiteral("cap3_0"));
  edit->setFocus(Qt::MouseFocusReason);
  edit->end(false);
  type_text(edit, QStringLiteral("!"));
  // Another program's window comes to the front and goes again: no leaving of the edit.
  QWidget other;
  other.show();
  other.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&other, 30000));
  main_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(main_, 30000));
  // Qt gives the focus back to the same edit on reactivation. The window must treat the loss and
  // return as one continued edit, or the "!" would be gone and the old caption restored.
  QCOMPARE(main_->focusWidget(), edit);
  QCOMPARE(edit->text(), QStringLiteral("Кнопка!"));
  QCOMPARE(edit->palette().color(QPalette::Base), QColor(255, 255, 0));
  QTest::keyClick(edit, Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(!saves().empty(), wait_ms);
  // 32 + 16 * 3 is the start of key 3's first caption, and the six letters put the "!" at index 6,
  // byte 86 of the record.
  QCOMPARE(saves().front()[32 + 16 * 3 + 6], std::uint8_t{'!'});
}

void PanelTest::caption_typing_survives_a_reply() {
  auto* edit = find<QLineEdit>(QStringLiteral("cap2_0"));
  edit->setFocus(Qt::MouseFocusReason);
  edit->end(false);
  type_text(edit, QStringLiteral("ab"));
  Tsettings reply = base_record();
  tm84d::store_caption(reply, 2, 0, "Другой");
  settle(reply);  // a reply has been shown meanwhile
  // The panel now holds another caption for this edit, but the typed text stays until the edit is
  // left or entered. The other line of the same key follows the reply as usual.
  QCOMPARE(edit->text(), QStringLiteral("Кнопкаab"));
  QCOMPARE(edit->palette().color(QPalette::Base), QColor(255, 255, 0));
  QCOMPARE(find<QLineEdit>(QStringLiteral("cap2_1"))->text(), QStringLiteral("3"));
}

void PanelTest::caption_entered_on_the_windows_activation() {
  // Another edit is entered and left first, so that a stale entry would show.
  find<QLineEdit>(QStringLiteral("cap0_0"))->setFocus(Qt::MouseFocusReason);
  auto* list = find<QComboBox>(QStringLiteral("tout3"));
  list->setFocus(Qt::MouseFocusReason);
  QWidget other;
  other.show();
  other.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&other, 30000));
  // Focused while the window is inactive: the focus arrives with the window's activation.
  auto* edit = find<QLineEdit>(QStringLiteral("cap2_1"));
  // In an inactive window this only notes which control is to have the focus. The focus event
  // follows on activation, with the window as its reason, and it must still count as entering the
  // edit.
  edit->setFocus(Qt::MouseFocusReason);
  main_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(main_, 30000));
  QCOMPARE(main_->focusWidget(), edit);
  QCOMPARE(edit->palette().color(QPalette::Base), QColor(255, 255, 0));
  type_text(edit, QStringLiteral("zz"));
  list->setFocus(Qt::MouseFocusReason);
  // The restored text must be this edit's own "3". Had the window kept the caption remembered from
  // "cap0_0", that one would appear here.
  QCOMPARE(edit->text(), QStringLiteral("3"));
  QCOMPARE(edit->palette().color(QPalette::Base), QColor(250, 250, 250));
  QVERIFY(polls_pass(2));
  QVERIFY(saves().empty());
}

void PanelTest::wheel_over_lists_sends_nothing() {
  const QList<QComboBox*> lists = main_->findChildren<QComboBox*>();
  // Five lists for each of the five keys, and the one for the key switch.
  QCOMPARE(lists.size(), 26);
  for (QComboBox* list : lists) {
    // A wheel that gave the focus would let the same turn pick an item.
    QCOMPARE(list->focusPolicy(), Qt::StrongFocus);
    const int before = list->currentIndex();
    const QPointF at = list->mapTo(main_, list->rect().center());
    // Turns both ways, so that a list already at one end still has room to move. For a list at its
    // last item the steps could cancel out and leave the index as it was; the check for saves
    // below catches that.
    for (const int delta : {-120, -120, 120, -120}) {
      QWheelEvent wheel(at, list->mapToGlobal(list->rect().center()), QPoint(), QPoint(0, delta),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      // Sent to the native window rather than to the list, so that Qt finds the widget under the
      // pointer and passes the event on as it does for a real wheel.
      QCoreApplication::sendEvent(main_->windowHandle(), &wheel);
    }
    QVERIFY2(list->currentIndex() == before, qPrintable(list->objectName()));
  }
  QVERIFY(polls_pass(2));
  QVERIFY(saves().empty());
  // Keyboard picking still works.
  auto* list = find<QComboBox>(QStringLiteral("tsource2"));
  list->setFocus(Qt::TabFocusReason);
  QTest::keyClick(list, Qt::Key_Down);
  QTRY_COMPARE_WITH_TIMEOUT(saves().size(), std::size_t{1}, wait_ms);
  // Sources start at byte 5, so key 2 is at 7.
  QCOMPARE(int(saves().front()[7]), 2);
}

// Follows one held key through three stages: a search that finds the panel still there, the panel
// leaving and returning, and the operator letting go afterwards. The panel must not be left with
// the key pressed, since the mouse release that would normally clear it comes only much later.
void PanelTest::key_held_across_a_device_search_is_released() {
  auto* b2 = find<THSSpeedButton>(QStringLiteral("b2"));
  QTest::mousePress(b2, Qt::LeftButton, {}, QPoint(50, 30));
  QTRY_COMPARE_WITH_TIMEOUT(int(panel_->record().pressed[2]), 1, wait_ms);
  // A search that leaves the panel in place interrupts nothing: the key is still the operator's.
  program_->link().find_device();
  QVERIFY(b2->isDown());
  // The panel leaving disables the window while the mouse button is still down.
  panel_->unplug();
  QTRY_VERIFY_WITH_TIMEOUT(!b2->isEnabled(), wait_ms);
  QVERIFY(!b2->isDown());
  panel_->plug();
  QTRY_VERIFY_WITH_TIMEOUT(b2->isEnabled(), wait_ms);
  QTRY_COMPARE_WITH_TIMEOUT(int(panel_->record().pressed[2]), 0, wait_ms);
  // After the release has arrived, two more polls show that nothing presses the key again.
  QVERIFY(polls_pass(2));
  QCOMPARE(int(panel_->record().pressed[2]), 0);
  // The operator's late release sends only what the panel already has.
  panel_->clear_received();
  QTest::mouseRelease(b2, Qt::LeftButton, {}, QPoint(50, 30));
  QTRY_COMPARE_WITH_TIMEOUT(saves().size(), std::size_t{1}, wait_ms);
  // Pressed flags start at byte 27, so key 2 is at 29. The late release still sends one save, and
  // its flag is already 0 in the panel.
  QCOMPARE(int(saves().front()[29]), 0);
}

void PanelTest::release_during_the_press_wait_follows_it() {
  auto* b1 = find<THSSpeedButton>(QStringLiteral("b1"));
  // The release is handled inside the press's wait for the slot, which a poll has taken.
  QTimer::singleShot(0, b1, [b1] { QTest::mouseRelease(b1, Qt::LeftButton, {}, QPoint(50, 30)); });
  program_->link().place(tm84d::cmd_poll);
  QTest::mousePress(b1, Qt::LeftButton, {}, QPoint(50, 30));
  QTRY_COMPARE_WITH_TIMEOUT(saves().size(), std::size_t{2}, wait_ms);
  // The press has to go out before the release although the release is handled while the press is
  // still waiting. In the other order the panel would be left with key 1 held down.
  QCOMPARE(int(saves()[0][28]), 1);
  QCOMPARE(int(saves()[1][28]), 0);
  QVERIFY(polls_pass(2));
  QCOMPARE(int(panel_->record().pressed[1]), 0);
  QVERIFY(!b1->isDown());
}

void PanelTest::poll_timer_runs_every_100_ms() {
  auto* tmr = main_->findChild<QTimer*>(QStringLiteral("tmr"));
  QVERIFY(tmr != nullptr);
  QVERIFY(tmr->isActive());
  QVERIFY(!tmr->isSingleShot());
  QCOMPARE(tmr->interval(), 100);
  // Each tick (100 ms apart, or the time the slot stays taken) places one poll at most.
  panel_->clear_received();
  QSignalSpy ticks(tmr, &QTimer::timeout);
  QVERIFY(polls_pass(3));
  // One poll more than the ticks is allowed, because a poll placed before the clearing can still
  // arrive after it without a tick counted by the spy.
  QVERIFY2(polls() <= ticks.size() + 1, qPrintable(QStringLiteral("%1 polls, %2 ticks").arg(polls()).arg(ticks.size())));
}

void PanelTest::key_switch_field() {
  auto* key = find<QLineEdit>(QStringLiteral("key"));
  QVERIFY(key->isEnabled());
  QVERIFY(key->isReadOnly());
  panel_->set_key_switch(true);
  QTRY_COMPARE_WITH_TIMEOUT(key->text(), QStringLiteral("ON"), wait_ms);
  QCOMPARE(key->palette().color(QPalette::Base), QColor(210, 255, 210));
  panel_->set_key_switch(false);
  QTRY_COMPARE_WITH_TIMEOUT(key->text(), QStringLiteral("OFF"), wait_ms);
  QCOMPARE(key->palette().color(QPalette::Base), QColor(249, 217, 217));
}

// Colour numbers in the rows are 1 for green, 2 for red and 3 for yellow. The two rows without a
// source carry red and must still come out unlit.
void PanelTest::key_lights_data() {
  // Every key is released with its output off, so it is lit in its inactive colour.
  QTest::addColumn<int>("source");
  QTest::addColumn<int>("inactive");
  QTest::addColumn<THSColorStyle>("style");
  QTest::newRow("no source shows unlit") << 0 << 2 << THSColorStyle::lcsChrome;
  QTest::newRow("source 4 normalises to none") << 4 << 2 << THSColorStyle::lcsChrome;
  QTest::newRow("output, red") << 1 << 2 << THSColorStyle::lcsRed;
  QTest::newRow("output, yellow") << 1 << 3 << THSColorStyle::lcsGold;
  QTest::newRow("inverted GPI, green") << 3 << 1 << THSColorStyle::lcsGreen;
}

void PanelTest::key_lights() {
  QFETCH(int, source);
  QFETCH(int, inactive);
  QFETCH(THSColorStyle, style);
  Tsettings record = base_record();
  record.source[3] = static_cast<std::uint8_t>(source);
  record.nact_color[3] = static_cast<std::uint8_t>(inactive);
  // Both colours get the same number, so the expected style is the same whichever of the two the
  // key is lit in.
  record.act_color[3] = static_cast<std::uint8_t>(inactive);
  settle(record);
  auto* b3 = find<THSSpeedButton>(QStringLiteral("b3"));
  QCOMPARE(b3->color_style(), style);
  QCOMPARE(b3->drawing_style(), THSSpeedButton::DrawingStyle::bsModern);
  // The list shows the source by its two low bits: 4 & 3 is 0, the item for no source, while 1 and
  // 3 stay as they are.
  QCOMPARE(find<QComboBox>(QStringLiteral("tsource3"))->currentIndex(), source & 3);
}

void PanelTest::brightness_mark_data() {
  QTest::addColumn<int>("brg");
  QTest::addColumn<QString>("item");
  QTest::newRow("0 is 12%, the last") << 0 << "N121";
  QTest::newRow("7 is 100%, the first") << 7 << "N1001";
  // The mark goes by the three low bits: 13 is binary 1101, its low bits 101 make 5, and 5 is the
  // 75% item.
  QTest::newRow("13 shows as 75%") << 13 << "N751";
}

void PanelTest::brightness_mark() {
  QFETCH(int, brg);
  QFETCH(QString, item);
  Tsettings record = base_record();
  record.brg = static_cast<std::uint8_t>(brg);
  settle(record);
  // Checks each action of the menu, so the right item must be marked and the others must not be.
  for (QAction* a : find<QMenu>(QStringLiteral("BrightnessSel"))->actions()) {
    QCOMPARE(a->isChecked(), a->objectName() == item);
  }
  // The settings keep the 13 as received; narrowing it to 5 would change the record that the next
  // save sends.
  QCOMPARE(int(program_->link().settings().load().brg), brg);  // shown by its low bits only
}

void PanelTest::values_without_an_item_show_no_selection() {
  Tsettings record = base_record();
  // Output types are shown modulo 5, but the list has items for 0 to 3 only. So 4 stays 4 and
  // selects nothing, while 7 becomes 2.
  record.otype[1] = 4;
  record.otype[2] = 7;  // 7 mod 5
  record.key_func = 3;
  settle(record);
  QCOMPARE(find<QComboBox>(QStringLiteral("tout1"))->currentIndex(), -1);
  QCOMPARE(find<QComboBox>(QStringLiteral("tout2"))->currentIndex(), 2);
  QCOMPARE(find<QComboBox>(QStringLiteral("key_func"))->currentIndex(), -1);
  QVERIFY(polls_pass(2));
  QVERIFY(saves().empty());  // showing a record sends nothing
}

void PanelTest::factory_reset_cancel_and_ok() {
  // Answers are queued before the action is triggered, because the dialog is asked and answered
  // inside trigger().
  dialogs_.message_answers.enqueue(QMessageBox::Cancel);
  action("defClick")->trigger();
  QCOMPARE(dialogs_.messages().size(), 1);
  QCOMPARE(describe(dialogs_.messages().front()),
           describe(QMessageBox::Question, QStringLiteral("Confirm"),
                    QStringLiteral("Установить значения по умолчанию?"),
                    QMessageBox::Ok | QMessageBox::Cancel));
  QVERIFY(polls_pass(3));
  QVERIFY(saves().empty());
  QCOMPARE(find<QLineEdit>(QStringLiteral("cap0_0"))->text(), QStringLiteral("Кнопка"));

  dialogs_.message_answers.enqueue(QMessageBox::Ok);
  action("defClick")->trigger();
  // Shown at once, before any reply.
  QCOMPARE(find<QLineEdit>(QStringLiteral("cap0_0"))->text(), QStringLiteral("BUTTON"));
  QCOMPARE(find<QLineEdit>(QStringLiteral("cap2_1"))->text(), QStringLiteral("3"));
  QCOMPARE(find<QComboBox>(QStringLiteral("tncolor2"))->currentText(), QStringLiteral("Зелёный"));
  QVERIFY(main_->findChild<QAction*>(QStringLiteral("N751"))->isChecked());
  QVERIFY(no_control_focused());
  QTRY_VERIFY_WITH_TIMEOUT(!saves().empty(), wait_ms);
  // The whole written record must be the factory one, which also shows that the marker caption and
  // the values of the base record are gone.
  QCOMPARE(saves().front(), bytes_of(tm84d::written_part(tm84d::factory_settings())));
}

// The right button has to work a key like the left one. Press and release each send a complete
// record, and the two may differ in the pressed flag of key 0 alone.
void PanelTest::right_button_click_presses_and_releases() {
  auto* b0 = find<THSSpeedButton>(QStringLiteral("b0"));
  QTest::mousePress(b0, Qt::RightButton, {}, QPoint(50, 30));
  QTest::mouseRelease(b0, Qt::RightButton, {}, QPoint(50, 30));
  QTRY_COMPARE_WITH_TIMEOUT(saves().size(), std::size_t{2}, wait_ms);
  const std::vector<Bytes> sent = saves();
  QCOMPARE(int(sent[0][27]), 1);
  QCOMPARE(int(sent[1][27]), 0);
  Bytes released = sent[0];
  released[27] = 0;
  QCOMPARE(sent[1], released);  // nothing else differs
  QVERIFY(!b0->isDown());
}

// Only a file name that ends in ".cfg" in small letters is kept; otherwise ".cfg" is added at the
// end and nothing is replaced, so "panel.v2" becomes "panel.v2.cfg". A dot in a folder name does
// not count as an extension.
void PanelTest::save_file_extension_rule_data() {
  QTest::addColumn<QString>("entered");
  QTest::addColumn<QString>("written");
  QTest::newRow("no extension") << "panel" << "panel.cfg";
  QTest::newRow("other extension") << "panel.txt" << "panel.txt.cfg";
  QTest::newRow("capitals") << "panel.CFG" << "panel.CFG.cfg";
  QTest::newRow(".cfg") << "panel.cfg" << "panel.cfg";
  QTest::newRow("dot in a folder name") << "dir.cfg/panel" << "dir.cfg/panel.cfg";
  QTest::newRow("two dots, .cfg") << "panel.v2.cfg" << "panel.v2.cfg";
  QTest::newRow("two dots, other") << "panel.v2" << "panel.v2.cfg";
}

void PanelTest::save_file_extension_rule() {
  QFETCH(QString, entered);
  QFETCH(QString, written);
  QTemporaryDir files;
  QVERIFY(QDir(files.path()).mkpath(QStringLiteral("dir.cfg")));
  dialogs_.file_answers.enqueue(files.filePath(entered));
  action("saveFile")->trigger();
  QCOMPARE(dialogs_.asked.front().kind, QStringLiteral("save"));
  QCOMPARE(dialogs_.asked.front().key, QStringLiteral("saved"));
  QCOMPARE(dialogs_.asked.front().filter, QStringLiteral("Config File (*.cfg)"));
  QCOMPARE(dialogs_.asked.front().initial_name, QStringLiteral("config.cfg"));
  QFile file(files.filePath(written));
  QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(written));
  const QByteArray content = file.readAll();
  const WrittenBytes expected = tm84d::written_part(program_->link().settings().load());
  // The file is the bare written part of the record, 113 bytes with nothing before or after it.
  QCOMPARE(content, QByteArray(reinterpret_cast<const char*>(expected.data()), 113));
  QVERIFY(dialogs_.messages().empty());
  // When the name was extended, nothing may be left under the name as entered.
  if (entered != written) QVERIFY(!QFileInfo(files.filePath(entered)).isFile());
  // The dialog offers the name as written next time, ".cfg" included.
  QCOMPARE(dialogs_.file_names.value(QStringLiteral("saved")),
           entered != written ? files.filePath(written) : QString());
}

void PanelTest::save_over_existing_file_asks() {
  QTemporaryDir files;
  const QString path = files.filePath(QStringLiteral("keep.cfg"));
  const QByteArray old_content("old content, not a record");
  {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(old_content);
  }
  // Opens the file anew at each call, so it reads what is on disk at that moment. An unreadable
  // file gives an empty array, which matches neither expected result.
  const auto content = [&path] {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  dialogs_.file_answers.enqueue(path);
  dialogs_.message_answers.enqueue(QMessageBox::No);
  action("saveFile")->trigger();
  QCOMPARE(dialogs_.messages().size(), 1);
  QCOMPARE(describe(dialogs_.messages().front()),
           describe(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("Файл уже существует! Перезаписать?"),
                    QMessageBox::Yes | QMessageBox::No));
  QCOMPARE(content(), old_content);

  dialogs_.file_answers.enqueue(path);
  dialogs_.message_answers.enqueue(QMessageBox::Yes);
  action("saveFile")->trigger();
  // The size alone tells the two apart: the old text has 25 bytes.
  QCOMPARE(content().size(), 113);
}

void PanelTest::load_short_file_changes_its_bytes_only() {
  QTemporaryDir files;
  const QString path = files.filePath(QStringLiteral("short.cfg"));
  {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(50, '\x02'));
  }
  const Bytes before = bytes_of(tm84d::written_part(program_->link().settings().load()));
  dialogs_.file_answers.enqueue(path);
  action("loadFile")->trigger();
  QCOMPARE(dialogs_.asked.front().kind, QStringLiteral("open"));
  QCOMPARE(dialogs_.asked.front().key, QStringLiteral("open"));
  QCOMPARE(dialogs_.asked.front().initial_name, QStringLiteral("config.cfg"));
  QTRY_VERIFY_WITH_TIMEOUT(!saves().empty(), wait_ms);
  Bytes expected = before;
  // The file covers bytes 0 to 49, which are the settings, the pressed flags and the first 18
  // caption bytes. Bytes 50 to 112 must keep what the program held before loading.
  std::fill(expected.begin(), expected.begin() + 50, std::uint8_t{2});
  QCOMPARE(saves().front(), expected);
  QVERIFY(dialogs_.messages().empty());
}

void PanelTest::load_unopenable_file_reports_once_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("reason");
  QTest::newRow("missing") << "missing" << "No such file or directory.";
  QTest::newRow("folder") << "folder" << "Is a directory.";
  // Nobody writes to it: opening it must not wait for a writer.
  QTest::newRow("FIFO") << "fifo" << "Not a regular file.";
}

void PanelTest::load_unopenable_file_reports_once() {
  QFETCH(QString, kind);
  QFETCH(QString, reason);
  QTemporaryDir files;
  const QString path = files.filePath(kind + QStringLiteral(".cfg"));
  // Filled for the FIFO row only, and kept until the function ends, so that it covers the whole
  // attempt to open the file.
  std::optional<tm84d::test::FifoRelease> fifo;
  if (kind == QLatin1String("folder")) QVERIFY(QDir(files.path()).mkdir(kind + QStringLiteral(".cfg")));
  if (kind == QLatin1String("fifo")) QVERIFY(fifo.emplace(path.toStdString()).made());
  // Taken before loading, to show that a failed load leaves the program's settings as they were
  // and not only that nothing is sent.
  const Tsettings before = program_->link().settings().load();
  dialogs_.file_answers.enqueue(path);
  action("loadFile")->trigger();
  QCOMPARE(dialogs_.messages().size(), 1);
  const tm84d::test::Asked report = dialogs_.messages().front();
  QCOMPARE(report.title, QStringLiteral("VQ-260TMB"));
  QCOMPARE(report.icon, QMessageBox::Critical);
  QCOMPARE(report.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(report.text, QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason));
  QVERIFY(polls_pass(2));
  QVERIFY(saves().empty());
  QCOMPARE(tm84d::written_part(program_->link().settings().load()), tm84d::written_part(before));
  // The window goes on.
  QVERIFY(main_->isVisible());
  dialogs_.message_answers.enqueue(QMessageBox::Ok);
  // A normal edit after the error must still reach the panel, so the failure has not stopped the
  // link or the window.
  auto* combo = find<QComboBox>(QStringLiteral("tout0"));
  combo->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(combo, Qt::Key_End);
  QTRY_VERIFY_WITH_TIMEOUT(!saves().empty(), wait_ms);
}

// The file is new, so saving asks no overwrite question and needs no message answer. Loading sends
// a save even though the bytes equal what the panel already has.
void PanelTest::save_then_load_sends_the_same_bytes() {
  QTemporaryDir files;
  const QString path = files.filePath(QStringLiteral("round.cfg"));
  const Bytes before = bytes_of(tm84d::written_part(program_->link().settings().load()));
  dialogs_.file_answers.enqueue(path);
  action("saveFile")->trigger();
  dialogs_.file_answers.enqueue(path);
  action("loadFile")->trigger();
  QTRY_VERIFY_WITH_TIMEOUT(!saves().empty(), wait_ms);
  QCOMPARE(saves().front(), before);
  QVERIFY(dialogs_.messages().empty());
}

void PanelTest::about_shows_the_panel_identity() {
  dialogs_.message_answers.enqueue(QMessageBox::Ok);
  action("About")->trigger();
  QCOMPARE(dialogs_.messages().size(), 1);
  // Compares icon, title, text and buttons in one go, so the model, serial number and version must
  // all have come from the panel by the time the box opens.
  QCOMPARE(describe(dialogs_.messages().front()),
           describe(QMessageBox::Information, QStringLiteral("Обновление программного обеспечения"),
                    QStringLiteral("Модель: TM-84D\nСерийный номер: TM84D-000001\nВерсия ПО: 1.0"),
                    QMessageBox::Ok));
}

void PanelTest::failed_write_keeps_old_file() {
  QTemporaryDir files;
  const QString path = files.filePath(QStringLiteral("old.cfg"));
  // As long as a real record, so the size would not show a replacement; the bytes are compared
  // instead.
  const QByteArray old_content(113, '\x07');
  {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(old_content);
  }
  // Files may grow to 50 bytes only: the 113-byte write fails as on a full disk.
  rlimit saved{};
  QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns an error that the program can report.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  small.rlim_cur = 50;
  QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
  dialogs_.file_answers.enqueue(path);
  dialogs_.message_answers.enqueue(QMessageBox::Yes);
  action("saveFile")->trigger();
  // Limit and signal handler are put back before any check, since a failed check returns at once
  // and would leave the remaining cases under the 50-byte limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  const QList<tm84d::test::Asked> messages = dialogs_.messages();
  QCOMPARE(messages.size(), 2);  // the overwrite question, then the error report
  QCOMPARE(messages[1].title, QStringLiteral("VQ-260TMB"));
  QCOMPARE(messages[1].text, QStringLiteral("Stream write error."));
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), old_content);
  // The old file must be the only one in the folder: a partly written file under another name may
  // not stay behind.
  QCOMPARE(QDir(files.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.cfg")});
}

void PanelTest::boot_loader_stops_polls() {
  panel_->enter_boot();
  QTRY_VERIFY_WITH_TIMEOUT(program_->link().boot_mode(), wait_ms);
  QTRY_VERIFY_WITH_TIMEOUT(!find<QWidget>(QStringLiteral("tout0"))->isEnabled(), wait_ms);
  // The menu bar stays usable while the controls are disabled.
  QVERIFY(main_->menuBar()->isEnabled());
  // A poll placed while the panel was away may still reach the boot loader; once the slot is
  // free, none follows.
  QTRY_VERIFY_WITH_TIMEOUT(!program_->link().pending(), wait_ms);
  panel_->clear_received();
  // A fixed wait, because no packet marks the end of it; polls_pass() cannot serve here, as it
  // counts the very polls that have to stop.
  QTest::qWait(600);  // six timer ticks
  for (const auto& packet : panel_->received()) QVERIFY(packet.cmd != tm84d::cmd_poll);
}

// Makes the application object and runs the slots of the class. The moc output is included after
// it because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(PanelTest)
#include "tst_mainwindow_panel.moc"

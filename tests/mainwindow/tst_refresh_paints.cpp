// The main window's refresh repaints only what it changed: the real window on the offscreen
// platform, its paint events counted per control across refreshes of equal and changed
// records.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "link/link.h"
#include "mainwindow/hs_speed_button.h"
#include "mainwindow/program.h"
#include "mainwindow/umain.h"
#include "mainwindow/umain_design.h"
#include "sim/simulated_panel.h"
#include "tests/mainwindow/scripted_dialogs.h"
#include "tests/mainwindow/window_fixture.h"

namespace {

// Counts the paint events of every named control of the window (a paint of a part inside a
// control counts for the control).
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  PaintCounter(const PaintCounter&) = delete;
  PaintCounter& operator=(const PaintCounter&) = delete;

  QMap<QString, int> take() {
    QMap<QString, int> counts;
    counts.swap(counts_);
    return counts;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    for (auto* w = qobject_cast<QWidget*>(watched); w != nullptr && w != window_; w = w->parentWidget()) {
      if (isControl(w)) {
        ++counts_[w->objectName()];
        break;
      }
    }
    return false;
  }

 private:
  static bool isControl(const QWidget* w) {
    return qobject_cast<const QComboBox*>(w) != nullptr || qobject_cast<const QLineEdit*>(w) != nullptr ||
           qobject_cast<const tm84d::THSSpeedButton*>(w) != nullptr;
  }

  QWidget* window_;
  QMap<QString, int> counts_;
};

}  // namespace

class RefreshPaintsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void a_change_repaints_its_control_only_data();
  void a_change_repaints_its_control_only();
  void an_equal_record_repaints_nothing();
  void an_equal_record_is_not_shown_again();
  void an_operators_change_is_undone_by_an_equal_record_data();
  void an_operators_change_is_undone_by_an_equal_record();

 private:
  // Shows `record` and lets every repaint it asked for happen; the paints it caused.
  QMap<QString, int> show(const tm84d::Tsettings& record);

  QTemporaryDir dir_;
  std::unique_ptr<tm84d::sim::SimulatedPanel> empty_bus_;
  tm84d::test::ScriptedDialogs dialogs_;
  std::unique_ptr<tm84d::Program> program_;
  tm84d::Tfmain* main_ = nullptr;
  std::unique_ptr<PaintCounter> paints_;
  tm84d::Tsettings base_{};
};

void RefreshPaintsTest::initTestCase() {
  QVERIFY(dir_.isValid());
  empty_bus_ = tm84d::test::serve_empty_bus(dir_);
  program_ = std::make_unique<tm84d::Program>(dialogs_, dir_.path().toStdString());
  main_ = &program_->main_window();
  main_->show();
  QVERIFY(QTest::qWaitForWindowExposed(main_));
  paints_ = std::make_unique<PaintCounter>(main_);
  base_ = tm84d::factory_settings();
  base_.source[0] = 0;  // key 0 lit by nothing: its live colour does not show
  base_.source[2] = 1;  // key 2 lit by its output, so its live colour shows
  base_.cap[1][0][0] = 'A';
}

void RefreshPaintsTest::cleanupTestCase() {
  paints_.reset();
  program_.reset();
  empty_bus_.reset();
}

void RefreshPaintsTest::init() {
  // Every case starts from the base record shown, its paints done.
  show(base_);
}

QMap<QString, int> RefreshPaintsTest::show(const tm84d::Tsettings& record) {
  program_->link().settings().store(record);
  main_->refresh();
  // Repaints are posted; a few rounds of the event loop carry them out.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  return paints_->take();
}

void RefreshPaintsTest::a_change_repaints_its_control_only_data() {
  QTest::addColumn<std::function<void(tm84d::Tsettings&)>>("change");
  QTest::addColumn<QString>("control");
  using Change = std::function<void(tm84d::Tsettings&)>;
  QTest::newRow("key light") << Change([](tm84d::Tsettings& s) { s.live_color[2] = 2; }) << "b2";
  QTest::newRow("caption") << Change([](tm84d::Tsettings& s) { s.cap[1][0][0] = 'B'; }) << "cap1_0";
  QTest::newRow("list") << Change([](tm84d::Tsettings& s) { s.otype[3] = 2; }) << "tout3";
  QTest::newRow("group list") << Change([](tm84d::Tsettings& s) { s.group[4] = 1; }) << "group4";
  QTest::newRow("key switch list") << Change([](tm84d::Tsettings& s) { s.key_func = 2; }) << "key_func";
  QTest::newRow("key switch") << Change([](tm84d::Tsettings& s) { s.key_state = 1; }) << "key";
}

void RefreshPaintsTest::a_change_repaints_its_control_only() {
  QFETCH(std::function<void(tm84d::Tsettings&)>, change);
  QFETCH(QString, control);
  tm84d::Tsettings changed = base_;
  change(changed);
  const QMap<QString, int> painted = show(changed);
  QVERIFY2(painted.value(control) > 0, qPrintable(control + " was not repainted"));
  QCOMPARE(painted.keys(), QStringList{control});
}

void RefreshPaintsTest::an_equal_record_repaints_nothing() {
  // A live state that shows nothing new (an unlit key's colour) is an equal record too.
  tm84d::Tsettings same = base_;
  same.live_color[0] = 3;
  for (int i = 0; i < 5; ++i) QCOMPARE(show(i % 2 == 0 ? base_ : same), (QMap<QString, int>{}));
  // The counter does see paints: a key whose light changes is counted.
  same.live_color[2] = 1;
  QVERIFY(show(same).value(QStringLiteral("b2")) > 0);
}

void RefreshPaintsTest::an_equal_record_is_not_shown_again() {
  // A control changed behind the window's back (no handler of its own) shows that an equal
  // record costs refresh nothing, and that a different one is shown whole.
  auto* caption = tm84d::test::find_control<QLineEdit>(main_, "cap3_1");
  caption->setText(QStringLiteral("changed"));
  show(base_);
  QCOMPARE(caption->text(), QStringLiteral("changed"));
  tm84d::Tsettings other = base_;
  other.otype[0] = 2;
  show(other);
  QCOMPARE(caption->text(), QString::fromStdString(tm84d::read_caption(other, 3, 1)));
}

void RefreshPaintsTest::an_operators_change_is_undone_by_an_equal_record_data() {
  QTest::addColumn<std::function<void(tm84d::Tfmain&)>>("operate");
  QTest::addColumn<std::function<bool(const tm84d::Tfmain&, const tm84d::Tsettings&)>>("shows");
  using Operate = std::function<void(tm84d::Tfmain&)>;
  using Shows = std::function<bool(const tm84d::Tfmain&, const tm84d::Tsettings&)>;
  using tm84d::test::find_control;
  // Enter on a caption typed past its 8 bytes, the first 8 the ones stored: the record stays
  // equal, the edit keeps the long text until a refresh shows the record.
  QTest::newRow("caption entered") << Operate([](tm84d::Tfmain& w) {
    auto* edit = find_control<QLineEdit>(&w, "cap1_0");
    edit->setFocus();
    edit->setText(QStringLiteral("ABCDEFGHXY"));
    QTest::keyClick(edit, Qt::Key_Return);
  }) << Shows([](const tm84d::Tfmain& w, const tm84d::Tsettings& s) {
    return find_control<QLineEdit>(&w, "cap1_0")->text() == QString::fromStdString(tm84d::read_caption(s, 1, 0));
  });
  QTest::newRow("list chosen") << Operate([](tm84d::Tfmain& w) {
    auto* list = find_control<QComboBox>(&w, "tout3");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
  }) << Shows([](const tm84d::Tfmain& w, const tm84d::Tsettings& s) {
    return find_control<QComboBox>(&w, "tout3")->currentIndex() == s.otype[3];
  });
  QTest::newRow("key switch list chosen") << Operate([](tm84d::Tfmain& w) {
    auto* list = find_control<QComboBox>(&w, "key_func");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    w.setFocus();  // it keeps the focus, which refresh would leave alone
  }) << Shows([](const tm84d::Tfmain& w, const tm84d::Tsettings& s) {
    return find_control<QComboBox>(&w, "key_func")->currentIndex() == s.key_func;
  });
  QTest::newRow("brightness chosen") << Operate([](tm84d::Tfmain& w) {
    find_control<QAction>(&w, "N121")->trigger();
  }) << Shows([](const tm84d::Tfmain& w, const tm84d::Tsettings& s) {
    return find_control<QAction>(&w, tm84d::brightness_item_names[static_cast<std::size_t>(7 - (s.brg & 7))])->isChecked();
  });
}

void RefreshPaintsTest::an_operators_change_is_undone_by_an_equal_record() {
  // The panel did not take the change (its reply still holds the record shown before): the
  // window must show the panel's record again, though that equals the one shown last.
  QFETCH(std::function<void(tm84d::Tfmain&)>, operate);
  QFETCH(std::function<bool(const tm84d::Tfmain&, const tm84d::Tsettings&)>, shows);
  tm84d::Tsettings record = base_;
  tm84d::store_caption(record, 1, 0, "ABCDEFGH");
  record.otype[3] = 1;
  record.key_func = 1;
  record.brg = 4;
  main_->Cont(true);
  main_->setFocus();
  show(record);
  QVERIFY(shows(*main_, record));
  operate(*main_);
  QVERIFY2(!shows(*main_, record), "the operator's change did not reach the control");
  QCOMPARE(main_->focusWidget(), main_);
  show(record);
  QVERIFY(shows(*main_, record));
  main_->Cont(false);
}

QTEST_MAIN(RefreshPaintsTest)
#include "tst_refresh_paints.moc"

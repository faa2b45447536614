// The panel's bus served by tm84d-sim in a process of its own, which ends without a word
// (killed) and is started again: the link must not stay connected to a panel that is gone,
// and must find the one that comes back.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "link/link.h"
#include "link_fixture.h"
#include "recording_ui.h"

namespace tm84d::test {

class LinkBusRestartTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QString socket_;
  RecordingUi ui_;
  std::unique_ptr<Link> link_;
  pid_t sim_ = -1;

  // posix_spawn rather than a fork of this threaded process, which ThreadSanitizer refuses.
  bool start_sim() {
    char program[] = TM84D_SIM_PATH;
    char headless[] = "--headless";
    char bus[] = "--bus";
    std::string path = socket_.toStdString();
    char* argv[] = {program, headless, bus, path.data(), nullptr};
    return ::posix_spawn(&sim_, program, nullptr, nullptr, argv, environ) == 0;
  }
  void kill_sim() {
    if (sim_ < 0) return;
    ::kill(sim_, SIGKILL);
    ::waitpid(sim_, nullptr, 0);
    sim_ = -1;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    socket_ = QString::fromStdString(use_private_bus(dir_));
    QVERIFY(start_sim());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket_), 10000);
    link_ = std::make_unique<Link>(ui_);
    QVERIFY2(link_->usb_init(dir_.path().toStdString()), link_->init_error().c_str());
    QTRY_VERIFY_WITH_TIMEOUT(link_->connected() && ui_.controls, 10000);
  }

  void cleanupTestCase() {
    QVERIFY(!ui_.off_ui_thread);
    link_.reset();
    kill_sim();
  }

  void a_bus_that_ends_and_returns_is_a_change_each_way() {
    const int searches = ui_.searches;
    kill_sim();
    // The bus's end is one change: the panel went with it.
    QTRY_VERIFY_WITH_TIMEOUT(!link_->connected(), 10000);
    QCOMPARE(ui_.searches, searches + 1);
    QVERIFY(!ui_.controls);
    QCOMPARE(ui_.identity.name, std::string());
    QVERIFY(link_->place(cmd_poll));
    QVERIFY(!link_->wait_sent());

    // Its return is another; the panel served again answers.
    QVERIFY(start_sim());
    QTRY_VERIFY_WITH_TIMEOUT(link_->connected() && ui_.controls, 10000);
    QVERIFY(ui_.searches >= searches + 2);
    QCOMPARE(ui_.identity.name, std::string("TM-84D"));
    const int refreshes = ui_.refreshes;
    QVERIFY(link_->place(cmd_poll));
    QVERIFY(link_->wait_sent());
    QTRY_VERIFY_WITH_TIMEOUT(ui_.refreshes > refreshes, 10000);
  }
};

}  // namespace tm84d::test

QTEST_GUILESS_MAIN(tm84d::test::LinkBusRestartTest)
#include "link_bus_restart_test.moc"

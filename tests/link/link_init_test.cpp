// usb_init with the library file in each state it can be found in, against the simulated
// panel: the real library carried by the link, and one that lacks an entry point.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include <memory>

#include "link/library_image.h"
#include "link/link.h"
#include "link_fixture.h"
#include "recording_ui.h"
#include "sim/simulated_panel.h"

namespace tm84d::test {
namespace {

// A file that cannot be opened gives an empty array, the same as an empty file, so callers that
// need real contents check for that or compare with bytes known not to be empty.
QByteArray file_bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray as_bytes(std::span<const std::uint8_t> image) {
  return QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size()));
}

// Opening for writing truncates what was there. A short write counts as a failure, so a test never
// goes on with half a library.
bool write_file(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

// One simulated panel serves all the cases, while each case gets a fresh directory for the library
// and makes its own Link. Qt Test runs initTestCase first, init before each case and
// cleanupTestCase at the end.
class LinkInitTest : public QObject {
  Q_OBJECT

 private:
  // Holds the bus socket. It is declared before the panel, so it is destroyed after it.
  std::unique_ptr<QTemporaryDir> base_;
  std::unique_ptr<sim::SimulatedPanel> panel_;
  std::unique_ptr<QTemporaryDir> dir_;
  // The library that lacks an entry point, read once and used both as a wrong file on disk and as
  // the carried image.
  QByteArray partial_;
  // This path exists only once the partial library has been loaded, so a case can tell whether it
  // ever ran.
  QString marker_;

  QString library_path() const { return dir_->filePath("HID_Lib.dll"); }
  QByteArray carried() const { return as_bytes(embedded_hid_library()); }

 private slots:
  void initTestCase() {
    base_ = std::make_unique<QTemporaryDir>();
    QVERIFY(base_->isValid());
    // use_private_bus sets the environment variable before the panel starts and before any
    // usb_init, so both sides meet on the same socket.
    panel_ = std::make_unique<sim::SimulatedPanel>(use_private_bus(*base_));
    partial_ = file_bytes(TM84D_PARTIAL_LIBRARY);
    QVERIFY(!partial_.isEmpty());
    QVERIFY(!carried().isEmpty());
    // Were the two equal, the replacement case would pass without replacing anything.
    QVERIFY(partial_ != carried());
  }

  void init() {
    // Assigning the new directory deletes the previous one, so neither a library file nor a marker
    // passes from one case to the next.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    marker_ = dir_->filePath("loaded");
    qputenv("TM84D_LINK_TEST_MARKER", marker_.toUtf8());
  }

  void cleanupTestCase() { panel_.reset(); }

  void missing_file_is_written_and_the_panel_found() {
    RecordingUi ui;
    // The link reports to the interface object, which is declared first in each case so that it
    // outlives the link.
    Link link(ui);
    QVERIFY2(link.usb_init(dir_->path().toStdString()), link.init_error().c_str());
    QCOMPARE(file_bytes(library_path()), carried());
    QCOMPARE(link.init_error(), std::string());
    QVERIFY(link.connected());
    QVERIFY(ui.controls);
    QCOMPARE(ui.identity.name, std::string("TM-84D"));
    QVERIFY(link.place(cmd_poll));
    QVERIFY(link.wait_sent());
  }

  void matching_file_is_used_as_it_is() {
    QVERIFY(write_file(library_path(), carried()));
    struct stat before {};
    QCOMPARE(::stat(library_path().toLocal8Bit().constData(), &before), 0);
    RecordingUi ui;
    Link link(ui);
    QVERIFY2(link.usb_init(dir_->path().toStdString()), link.init_error().c_str());
    struct stat after {};
    QCOMPARE(::stat(library_path().toLocal8Bit().constData(), &after), 0);
    // The same inode shows that the file was not swapped for a new one, which comparing the bytes
    // could not tell.
    QCOMPARE(after.st_ino, before.st_ino);
    QVERIFY(link.connected());
  }

  // A library that is not the carried one is replaced, and never runs.
  void different_file_is_replaced_and_never_loaded() {
    QVERIFY(write_file(library_path(), partial_));
    RecordingUi ui;
    Link link(ui);
    QVERIFY2(link.usb_init(dir_->path().toStdString()), link.init_error().c_str());
    QCOMPARE(file_bytes(library_path()), carried());
    // Equal bytes alone would not show that the old file was left unloaded before it was replaced;
    // the missing marker does.
    QVERIFY(!QFile::exists(marker_));
    QVERIFY(link.connected());
  }

  // Nothing half done: no device, no handlers, no search; requests fail at once.
  void unwritable_place_fails_and_leaves_nothing() {
    // An ordinary file stands where the directory should be, so no library can be created under
    // it, whatever rights the test runs with.
    const QString plain = dir_->filePath("plain");
    QVERIFY(write_file(plain, "x"));
    RecordingUi ui;
    Link link(ui);
    QVERIFY(!link.usb_init(plain.toStdString()));
    QVERIFY(!link.init_error().empty());
    QVERIFY(!link.connected());
    QVERIFY(ui.controls_history.empty());
    // The slot still takes the request; the failure comes out in wait_sent.
    QVERIFY(link.place(cmd_poll));
    QVERIFY(!link.wait_sent());
    // It runs once: a second call gives the first answer and tries nothing again.
    QVERIFY(!link.usb_init(dir_->path().toStdString()));
    // This directory is writable, so a second attempt would have left the library here.
    QVERIFY(!QFile::exists(library_path()));
  }

  void library_without_an_entry_point_is_not_used() {
    RecordingUi ui;
    const auto image = std::span(reinterpret_cast<const std::uint8_t*>(partial_.constData()),
                                 static_cast<std::size_t>(partial_.size()));
    // With the partial library as the carried image, the file written matches what the link
    // expects and is loaded, so the refusal must come from looking up the entry points.
    Link link(ui, image);
    // Every entry point of this library ends the process: getting past usb_init shows that
    // no call went through any of them.
    QVERIFY(!link.usb_init(dir_->path().toStdString()));
    // The marker proves that the library was loaded and the case did not fail earlier.
    QVERIFY(QFile::exists(marker_));
    QVERIFY2(link.init_error().find("HIDGetFeatureReport") != std::string::npos, link.init_error().c_str());
    QVERIFY(!link.connected());
    QVERIFY(ui.controls_history.empty());
    QVERIFY(link.place(cmd_poll));
    QVERIFY(!link.wait_sent());
  }

  void second_call_neither_loads_nor_searches_again() {
    RecordingUi ui;
    Link link(ui);
    QVERIFY(link.usb_init(dir_->path().toStdString()));
    const auto searches = ui.searches;
    // With the file gone, a second call that did its work again would write it back; its absence
    // below shows that only the first answer was repeated.
    QVERIFY(QFile::remove(library_path()));
    QVERIFY(link.usb_init(dir_->path().toStdString()));
    QCOMPARE(ui.searches, searches);
    QVERIFY(!QFile::exists(library_path()));
  }

  void only_one_link_serves_the_handlers() {
    RecordingUi first_ui;
    Link first(first_ui);
    QVERIFY(first.usb_init(dir_->path().toStdString()));
    RecordingUi second_ui;
    Link second(second_ui);
    // The second link is refused while the first exists, and the first must keep its panel.
    QVERIFY(!second.usb_init(dir_->path().toStdString()));
    QVERIFY(!second.init_error().empty());
    QVERIFY(first.connected());
  }
};

}  // namespace tm84d::test

// Runs on a core application without a display. The include below brings in the class's generated
// meta-object code, needed because the class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tm84d::test::LinkInitTest)
#include "link_init_test.moc"

// Replies from a panel that says exactly what a test makes it say: a bare device on the
// virtual bus, read by the real library that usb_init loads. How the link handles short,
// broken and unknown replies, the messages, and its hand-overs to the UI thread.
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "hidlib/bus_server.h"
#include "link/framing.h"
#include "link/link.h"
#include "link_fixture.h"
#include "recording_ui.h"
#include "sim/panel_device.h"
#include "sim/report_descriptor.h"

namespace tm84d::test {
namespace {

using InputReport = sim::InputReport;

// Takes every report the host sends and puts the packets back together as a device does:
// a packet is whole when its last chunk has come.
class BarePanel : public hidbus::DeviceHandler {
 public:
  bool on_write(std::span<const uint8_t> report) override { return take(report); }
  bool on_set_report(hidbus::ReportKind, std::span<const uint8_t> report) override { return take(report); }
  std::optional<std::vector<uint8_t>> on_get_report(hidbus::ReportKind, uint8_t, uint16_t) override {
    return std::nullopt;
  }
  std::vector<Packet> packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
  }
  std::optional<std::uint8_t> last_command() const {
    std::lock_guard lock(mutex_);
    if (packets_.empty()) return std::nullopt;
    return packets_.back()[0];
  }
  // From now on the reports with these numbers (0 for the next one) are refused; the offsets
  // of the reports taken are kept.
  void refuse(std::vector<int> attempts) {
    std::lock_guard lock(mutex_);
    refused_ = std::move(attempts);
    attempt_ = 0;
    taken_offsets_.clear();
  }
  std::vector<std::size_t> taken_offsets() const {
    std::lock_guard lock(mutex_);
    return taken_offsets_;
  }

 private:
  bool take(std::span<const uint8_t> report) {
    if (report.size() < report_bytes) return false;
    const std::size_t offset = std::size_t{report[1]} << 8 | report[2];
    const std::size_t total = std::size_t{report[3]} << 8 | report[4];
    std::lock_guard lock(mutex_);
    if (std::find(refused_.begin(), refused_.end(), attempt_++) != refused_.end()) return false;
    taken_offsets_.push_back(offset);
    if (offset >= total) return false;
    const std::size_t chunk = std::min(chunk_bytes, total - offset);
    partial_.resize(total);
    std::copy_n(report.begin() + 5, chunk, partial_.begin() + static_cast<std::ptrdiff_t>(offset));
    if (offset + chunk == total) packets_.push_back(std::exchange(partial_, {}));
    return true;
  }
  mutable std::mutex mutex_;
  Packet partial_;
  std::vector<Packet> packets_;
  std::vector<int> refused_;
  int attempt_ = 0;
  std::vector<std::size_t> taken_offsets_;
};

std::vector<InputReport> reply_reports(std::uint8_t cmd, std::span<const std::uint8_t> payload) {
  return sim::input_reports(*frame_packet(cmd, payload));
}

std::vector<InputReport> settings_reply(std::uint8_t cmd, const Tsettings& record) {
  return reply_reports(cmd, all_bytes(record));
}

}  // namespace

class LinkRepliesTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<hidbus::BusServer> bus_;
  std::shared_ptr<BarePanel> panel_ = std::make_shared<BarePanel>();
  std::uint32_t device_ = 0;
  RecordingUi ui_;
  std::unique_ptr<Link> link_;

  void send(const std::vector<InputReport>& reports) {
    for (const auto& report : reports) bus_->send_input(device_, report);
  }
  // A good poll reply with this record, and the wait until it has been shown: then no
  // refresh is left over for the test that follows.
  void settle_on(const Tsettings& record) {
    bool shown = false;
    ui_.on_refresh = [&] { shown = shown || holds(record); };
    send(settings_reply(cmd_poll, record));
    QTRY_VERIFY(shown);
    ui_.on_refresh = nullptr;
  }
  bool holds(const Tsettings& record) const { return all_bytes(link_->settings().load()) == all_bytes(record); }
  // A settings reply's live state is taken whether or not it may replace the written part.
  bool shows_live_state_of(const Tsettings& record) const {
    const auto held = all_bytes(link_->settings().load());
    const auto live = all_bytes(record);
    return std::equal(held.begin() + written_size, held.end(), live.begin() + written_size);
  }

 private slots:
  void initTestCase() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    bus_ = std::make_unique<hidbus::BusServer>(use_private_bus(*dir_));
    hidbus::DeviceInfo info;
    info.vendor_id = 0x1209;
    info.product_id = 0x8484;
    info.release = 0x0100;
    info.manufacturer = "QORA-T";
    info.product = "TM-84D";
    info.serial = "BARE";
    info.report_descriptor = sim::panel_report_descriptor();
    device_ = bus_->add_device(info, panel_);
    link_ = std::make_unique<Link>(ui_);
    QVERIFY2(link_->usb_init(dir_->path().toStdString()), link_->init_error().c_str());
    QVERIFY(link_->connected());
  }

  void init() {
    ui_.on_message = nullptr;
    QTRY_VERIFY(link_->connected());
    settle_on(patterned_record(1));
    ui_.messages.clear();
  }

  // Also after a failed test: a hook holds the locals of the test that set it.
  void cleanup() {
    ui_.on_refresh = nullptr;
    link_->refresh_on_change_only(false);
  }

  void cleanupTestCase() {
    QVERIFY(!ui_.off_ui_thread);
    link_.reset();
    bus_.reset();
  }

  void replies_that_ask_for_nothing_change_nothing_data() {
    QTest::addColumn<std::vector<InputReport>>("reports");
    const Tsettings record = patterned_record(99);
    const auto full = all_bytes(record);
    const std::vector<std::uint8_t> short_record(full.begin(), full.end() - 1);
    QTest::newRow("poll reply one byte short") << reply_reports(cmd_poll, short_record);
    QTest::newRow("save reply without payload") << reply_reports(cmd_save, {});
    QTest::newRow("update verdict without payload") << reply_reports(cmd_finish, {});
    QTest::newRow("unknown code 241") << reply_reports(cmd_write_flash, full);
    QTest::newRow("unknown code 5") << reply_reports(5, full);
    QTest::newRow("unknown code 255") << reply_reports(255, full);

    auto flipped = settings_reply(cmd_poll, record);
    flipped[1][5 + 10] ^= 0x04;  // a payload bit in the second report
    QTest::newRow("payload bit flipped") << flipped;

    // The length field claims 124 payload bytes, but the packet ends after its first report.
    auto claimed = settings_reply(cmd_poll, record);
    InputReport end{};
    end[0] = report_id;
    end[1] = 0;
    end[2] = 58;
    end[3] = 0;
    end[4] = 58;
    QTest::newRow("length beyond what arrived") << std::vector<InputReport>{claimed[0], end};
  }
  void replies_that_ask_for_nothing_change_nothing() {
    QFETCH(std::vector<InputReport>, reports);
    const Tsettings before = link_->settings().load();
    const int refreshes = ui_.refreshes;
    send(reports);
    // The good reply after it is taken whole: the buffer started again from empty.
    const Tsettings after = patterned_record(50);
    send(settings_reply(cmd_poll, after));
    QTRY_VERIFY(holds(after));
    QTRY_COMPARE(ui_.refreshes, refreshes + 1);
    QVERIFY(ui_.messages.empty());
    QVERIFY(all_bytes(before) != all_bytes(after));
  }

  void the_report_id_byte_is_not_examined_data() {
    QTest::addColumn<int>("id");
    QTest::newRow("0") << 0;
    QTest::newRow("2") << 2;
  }
  void the_report_id_byte_is_not_examined() {
    QFETCH(int, id);
    const Tsettings record = patterned_record(static_cast<std::uint8_t>(70 + id));
    auto reports = settings_reply(cmd_poll, record);
    for (auto& report : reports) report[0] = static_cast<std::uint8_t>(id);
    const int refreshes = ui_.refreshes;
    send(reports);
    QTRY_COMPARE(ui_.refreshes, refreshes + 1);
    QVERIFY(holds(record));
  }

  void save_reply_replaces_the_record_without_refresh() {
    const Tsettings record = patterned_record(80);
    const int refreshes = ui_.refreshes;
    send(settings_reply(cmd_save, record));
    QTRY_VERIFY(holds(record));
    QTest::qWait(100);
    QCOMPARE(ui_.refreshes, refreshes);
  }

  // The window's way, where only news is shown: a save's answer that changes the record (the
  // key pressed from the window lit) is shown by the next poll reply, which brings nothing
  // new, also when the refresh the window asked for with its edit went to a poll's answer from
  // before the save.
  void a_save_answer_that_changes_the_record_is_shown() {
    link_->refresh_on_change_only(true);
    const Tsettings before = patterned_record(170);
    settle_on(before);
    Tsettings pressed = before;
    overlay_written(pressed, written_part(patterned_record(175)));
    Tsettings lit = patterned_record(180);
    overlay_written(lit, written_part(pressed));
    // As the window edits: it asks for a refresh, then saves.
    link_->want_refresh();
    QVERIFY(link_->save([&](Tsettings& s) { overlay_written(s, written_part(pressed)); }));
    QVERIFY(link_->wait_sent());
    QCOMPARE(panel_->last_command(), std::optional<std::uint8_t>(cmd_save));
    const int refreshes = ui_.refreshes;
    send(settings_reply(cmd_poll, before));
    QTRY_COMPARE(ui_.refreshes, refreshes + 1);
    send(settings_reply(cmd_save, lit));
    QTRY_VERIFY(holds(lit));
    bool shown = false;
    ui_.on_refresh = [&] { shown = holds(lit); };
    send(settings_reply(cmd_poll, lit));
    QTRY_COMPARE(ui_.refreshes, refreshes + 2);
    QVERIFY(shown);
    // Still only news.
    send(settings_reply(cmd_poll, lit));
    QTest::qWait(100);
    QCOMPARE(ui_.refreshes, refreshes + 2);
  }

  // The window's way, where only news is shown: a poll reply that comes while an edit's save
  // waits for the slot shows the panel without the edit, and the window shows that. Once the
  // save is placed the record holds the edit again, and so does every reply until the save's
  // answer: the next poll reply shows it, though it brings nothing new.
  void an_edit_shown_undone_while_its_save_waits_is_shown_again() {
    link_->refresh_on_change_only(true);
    const Tsettings before = patterned_record(190);
    Tsettings edited = before;
    overlay_written(edited, written_part(patterned_record(195)));
    const auto edit = [&](Tsettings& s) { overlay_written(s, written_part(edited)); };
    const Link::Streamed poll{.lead = {}, .request = {.cmd = cmd_poll, .payload = {}}};
    // Each refresh holds the worker, and a request waits behind the slot's meanwhile: the slot
    // stays taken from one refresh to the next, so the save waits through both that follow.
    std::optional<bool> shown_edited;
    bool first_ran = false;
    const auto undo_on_screen = [&] {
      ui_.on_refresh = [&] { shown_edited = holds(edited); };
      link_->queue(poll, false);
      send(settings_reply(cmd_poll, before));
      QVERIFY(poll_until([&] { return holds(before) && link_->need_refresh(); }));
    };
    ui_.on_refresh = [&] {
      first_ran = true;
      ui_.on_refresh = undo_on_screen;
      link_->queue(poll, false);
      link_->queue(poll, false);
      send(settings_reply(cmd_poll, before));
      QVERIFY(poll_until([&] { return holds(before) && link_->need_refresh(); }));
    };
    send(settings_reply(cmd_poll, patterned_record(185)));
    QVERIFY(poll_until([&] {
      link_->run_handover();
      return first_ran;
    }));
    QVERIFY(link_->save(edit));
    QCOMPARE(shown_edited, std::optional<bool>(false));
    QVERIFY(holds(edited));
    QVERIFY(link_->wait_sent());
    // A poll's answer from before the save: the record stays as it is.
    send(settings_reply(cmd_poll, before));
    const bool shown_again = QTest::qWaitFor([&] { return shown_edited == true; });
    // Answered whatever the outcome, so no save is left waiting for the tests that follow.
    Tsettings answer = patterned_record(199);
    overlay_written(answer, written_part(edited));
    send(settings_reply(cmd_save, answer));
    QTRY_VERIFY(holds(answer));
    QVERIFY(shown_again);
  }

  void messages_data() {
    QTest::addColumn<int>("cmd");
    QTest::addColumn<std::vector<std::uint8_t>>("payload");
    QTest::addColumn<int>("message");
    QTest::newRow("update succeeded") << int(cmd_finish) << std::vector<std::uint8_t>{1} << int(LinkMessage::update_succeeded);
    QTest::newRow("any non-zero status") << int(cmd_finish) << std::vector<std::uint8_t>{0xA5, 0} << int(LinkMessage::update_succeeded);
    QTest::newRow("update failed") << int(cmd_finish) << std::vector<std::uint8_t>{0} << int(LinkMessage::update_failed);
    QTest::newRow("close") << int(cmd_close) << std::vector<std::uint8_t>{} << int(LinkMessage::error);
    QTest::newRow("reset") << int(cmd_reset) << std::vector<std::uint8_t>{} << int(LinkMessage::settings_reset);
  }
  void messages() {
    QFETCH(int, cmd);
    QFETCH(std::vector<std::uint8_t>, payload);
    QFETCH(int, message);
    send(reply_reports(static_cast<std::uint8_t>(cmd), payload));
    QTRY_COMPARE(ui_.messages.size(), std::size_t{1});
    QCOMPARE(int(ui_.messages[0]), message);
  }

  // The reader thread waits for the operator: a reply behind the box is handled only after it.
  void nothing_is_dispatched_while_a_box_is_open() {
    const Tsettings record = patterned_record(90);
    bool changed_while_open = true;
    ui_.on_message = [&](LinkMessage) {
      send(settings_reply(cmd_poll, record));
      QTest::qWait(200);
      changed_while_open = holds(record);
    };
    send(reply_reports(cmd_reset, {}));
    QTRY_COMPARE(ui_.messages.size(), std::size_t{1});
    QVERIFY(!changed_while_open);
    QTRY_VERIFY(holds(record));
  }

  // The UI thread may search for the device, and wait on the slot, while the reader thread
  // waits for it in a message box.
  void ui_thread_works_while_the_reader_waits_on_it() {
    bool sent = false;
    ui_.on_message = [&](LinkMessage) {
      link_->find_device();
      sent = link_->place(cmd_poll) && link_->wait_sent();
    };
    send(reply_reports(cmd_close, {}));
    QTRY_COMPARE(ui_.messages.size(), std::size_t{1});
    QVERIFY(link_->connected());
    QVERIFY(sent);
    QTRY_COMPARE(panel_->last_command(), std::optional<std::uint8_t>(cmd_poll));
  }

  // A save carries the record as it stood when it was placed. A settings reply that comes
  // before the panel has answered that save answers something asked earlier: it shows the
  // panel without the save, so only its live state is taken; the save's own answer is taken
  // whole.
  void replies_before_a_save_is_answered_keep_its_record() {
    const Tsettings placed = patterned_record(130);
    const Tsettings earlier = patterned_record(140);
    const Tsettings answer = patterned_record(145);
    Tsettings mixed = earlier;
    overlay_written(mixed, written_part(placed));
    bool kept_before_sent = false;
    // While refresh runs the worker waits for it: the save stays in the slot meanwhile.
    ui_.on_refresh = [&] {
      ui_.on_refresh = nullptr;
      link_->settings().store(placed);
      QVERIFY(link_->place(cmd_save, written_bytes(placed)));
      send(settings_reply(cmd_save, earlier));
      kept_before_sent = poll_until([&] { return holds(mixed); }) && link_->pending();
    };
    send(settings_reply(cmd_poll, patterned_record(125)));
    QTRY_COMPARE(panel_->last_command(), std::optional<std::uint8_t>(cmd_save));
    QVERIFY(kept_before_sent);
    const Packet sent = panel_->packets().back();
    QCOMPARE(view_packet(sent).payload.size(), written_size);
    QCOMPARE(bytes_of(view_packet(sent).payload), written_bytes(placed));
    // A poll reply still shows the panel before the save; the save's answer ends that.
    send(settings_reply(cmd_poll, earlier));
    send(settings_reply(cmd_save, answer));
    QTRY_VERIFY(holds(answer));
    QVERIFY(!ui_.off_ui_thread);
  }

  // Replies replace the record while the UI thread reads it and the worker sends saves taken
  // from it: every copy seen holds one whole record's written part and one whole record's
  // live state (a reply to a request made before a save keeps the operator's written part).
  void the_record_is_never_seen_half_copied() {
    // The record held before the burst, two records in turn, and a last one that ends it.
    const std::vector<Tsettings> records = {patterned_record(150), patterned_record(200), patterned_record(250),
                                            link_->settings().load()};
    const auto whole_one = [&](std::span<const std::uint8_t> bytes, std::size_t from) {
      return std::any_of(records.begin(), records.end(), [&](const Tsettings& r) {
        const auto all = all_bytes(r);
        return std::equal(bytes.begin(), bytes.end(), all.begin() + static_cast<std::ptrdiff_t>(from));
      });
    };
    const auto whole_record = [&](const Tsettings& seen) {
      const auto bytes = all_bytes(seen);
      return whole_one(std::span(bytes).first(written_size), 0) &&
             whole_one(std::span(bytes).subspan(written_size), written_size);
    };
    std::vector<InputReport> burst;
    for (std::size_t i = 0; i <= 200; ++i) {
      const auto reports = settings_reply(cmd_save, records[i == 200 ? 2 : i % 2]);
      burst.insert(burst.end(), reports.begin(), reports.end());
    }
    send(burst);
    bool whole = true;
    int saves = 0;
    QElapsedTimer timer;
    timer.start();
    while (saves < 20 && !timer.hasExpired(10000)) {
      const Tsettings seen = link_->settings().load();
      whole = whole && whole_record(seen);
      if (!link_->pending() && link_->place(cmd_save, written_bytes(seen))) ++saves;
      // As the window's event loop would: a refresh still posted by the worker holds the slot.
      link_->run_handover();
      QThread::msleep(1);
    }
    QVERIFY(whole);
    QVERIFY(link_->wait_sent());
    const auto packets = panel_->packets();
    QVERIFY(saves > 0 && packets.size() >= static_cast<std::size_t>(saves));
    for (auto it = packets.end() - saves; it != packets.end(); ++it) {
      QCOMPARE(int((*it)[0]), int(cmd_save));
      QVERIFY(whole_one(view_packet(*it).payload, 0));
    }
    // The panel answers each save; after the last answer its record is taken whole again. The
    // library keeps only the newest input reports when its reader falls behind, so each
    // answer goes out once the one before it has been taken: none is lost, and no save is
    // left waiting for an answer in the tests that follow.
    Tsettings answer;
    for (int i = 0; i < saves; ++i) {
      answer = patterned_record(static_cast<std::uint8_t>(160 + i));
      send(settings_reply(cmd_save, answer));
      QVERIFY(poll_until([&] { return shows_live_state_of(answer); }));
    }
    QVERIFY(holds(answer));
  }

  // A report the library fails to send does not stop its packet: the later reports go out,
  // and the send's result is the last report's.
  void a_failed_report_does_not_stop_the_packet_data() {
    QTest::addColumn<std::vector<int>>("refused");
    QTest::addColumn<std::vector<std::size_t>>("taken");
    QTest::addColumn<bool>("result");
    QTest::newRow("first fails") << std::vector<int>{0} << std::vector<std::size_t>{58, 116} << true;
    QTest::newRow("middle fails") << std::vector<int>{1} << std::vector<std::size_t>{0, 116} << true;
    QTest::newRow("last fails") << std::vector<int>{2} << std::vector<std::size_t>{0, 58} << false;
    QTest::newRow("all but the last fail") << std::vector<int>{0, 1} << std::vector<std::size_t>{116} << true;
  }
  void a_failed_report_does_not_stop_the_packet() {
    QFETCH(std::vector<int>, refused);
    QFETCH(std::vector<std::size_t>, taken);
    QFETCH(bool, result);
    // 120 payload bytes: a packet of 125 bytes in three reports.
    const std::vector<std::uint8_t> block(120, 0x5A);
    panel_->refuse(refused);
    QVERIFY(link_->place(cmd_write_eep, block));
    const bool sent = link_->wait_sent();
    const std::vector<std::size_t> got = panel_->taken_offsets();
    panel_->refuse({});
    QCOMPARE(got, taken);
    QCOMPARE(sent, result);
  }

  // Replies that come while refresh runs lead to one refresh more, however many they are.
  void replies_during_refresh_lead_to_one_more_refresh_data() {
    QTest::addColumn<int>("replies");
    QTest::newRow("one") << 1;
    QTest::newRow("two") << 2;
  }
  void replies_during_refresh_lead_to_one_more_refresh() {
    QFETCH(int, replies);
    const int refreshes = ui_.refreshes;
    const Tsettings last = patterned_record(static_cast<std::uint8_t>(100 + replies));
    bool seen = true;
    ui_.on_refresh = [&] {
      ui_.on_refresh = nullptr;
      for (int i = 1; i <= replies; ++i) {
        const Tsettings record = patterned_record(static_cast<std::uint8_t>(100 + i));
        send(settings_reply(cmd_poll, record));
        seen = seen && poll_until([&] { return holds(record) && link_->need_refresh(); });
      }
    };
    send(settings_reply(cmd_poll, patterned_record(100)));
    QTRY_COMPARE(ui_.refreshes, refreshes + 2);
    QVERIFY(seen);
    QVERIFY(holds(last));
    QTest::qWait(100);
    QCOMPARE(ui_.refreshes, refreshes + 2);
  }

  // A UI-thread wait runs the worker's refresh, or the two would wait on each other.
  void waiting_on_the_slot_runs_a_posted_refresh() {
    const int refreshes = ui_.refreshes;
    ui_.on_refresh = [&] {
      ui_.on_refresh = nullptr;
      // Raised while this refresh holds the worker, the flag stays up until it returns.
      send(settings_reply(cmd_poll, patterned_record(120)));
      QVERIFY(poll_until([&] { return link_->need_refresh(); }));
    };
    // Hand-overs run here one call at a time, without the event loop, so the second refresh
    // is left for the wait below.
    send(settings_reply(cmd_poll, patterned_record(110)));
    QVERIFY(poll_until([&] {
      link_->run_handover();
      return ui_.refreshes == refreshes + 1;
    }));
    // Once the worker has lowered the flag it waits for the second refresh, and the slot
    // cannot be freed before it has run.
    QVERIFY(poll_until([&] { return !link_->need_refresh(); }));
    QVERIFY(link_->place(cmd_close));
    QVERIFY(link_->wait_sent());
    QCOMPARE(ui_.refreshes, refreshes + 2);
  }
};

}  // namespace tm84d::test

QTEST_GUILESS_MAIN(tm84d::test::LinkRepliesTest)
#include "link_replies_test.moc"

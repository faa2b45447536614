// The HID library's contract on HID devices the kernel makes through uhid, through the 18
// entry points of the library loaded with dlopen. Runs as root in the test guest.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "tests/hidlib/descriptors.h"
#include "tests/kernel/guest_support.h"
#include "tests/kernel/sysfs.h"
#include "tests/kernel/uhid_device.h"

namespace tm84d::kernel_test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t vendor = 0x1234;
constexpr std::uint16_t panel_product = 0x5678;
constexpr std::uint16_t several_ids_product = 0x5679;

// What the library's two handlers saw; they are plain C functions, so this is global.
struct Seen {
  // Guards the vectors and the set, which on_input fills from a library thread while the test
  // reads them. The two counters are atomic instead, so on_change takes no lock.
  std::mutex mutex;
  std::vector<THIDreport> reports;
  std::vector<std::uint8_t> counts;
  std::set<std::thread::id> input_threads;
  // TearDown does not reset the two counters, so they run on across the tests of one process. A
  // test takes the value before its action and compares against that.
  std::atomic<int> changes{0};
  std::atomic<int> changes_off_notifier{0};
  std::thread::id main_thread;
};
Seen seen;

// Both vectors grow under one lock, so index i in reports and index i in counts belong to the same
// call.
void on_input(THIDreport report, std::uint8_t count) {
  std::lock_guard lock(seen.mutex);
  seen.reports.push_back(report);
  seen.counts.push_back(count);
  seen.input_threads.insert(std::this_thread::get_id());
}

// Only counts, and leaves the judging to the test body: a call on a thread of any other name, or
// one whose name cannot be read, adds to changes_off_notifier.
void on_change() {
  ++seen.changes;
  // Linux limits a thread name to 16 bytes with its NUL, so this buffer holds any name.
  char thread[16] = {};
  if (pthread_getname_np(pthread_self(), thread, sizeof thread) != 0 || std::string_view(thread) != "TUSBhandler")
    ++seen.changes_off_notifier;
}

// Takes seen.mutex, which is not recursive: calling this while already holding the lock would
// deadlock.
std::size_t reports_seen() {
  std::lock_guard lock(seen.mutex);
  return seen.reports.size();
}

// The phys string is built from the name, and UhidDevice finds its hidraw node by phys. Devices
// alive at the same time therefore need different names.
UhidSpec spec(std::uint16_t product, const std::vector<std::uint8_t>& descriptor,
              const std::string& name, const std::string& uniq) {
  return UhidSpec{name, "tm84d-kernel-test/" + name, uniq, vendor, product, 0x0103, descriptor};
}

// Builds a full report: the ID, then 64 bytes that rise by 3 and wrap at 256. pattern(1, 7) gives
// 1, 10, 13 and so on up to 199 in the last byte; with seed 100, byte 52 is 256 and wraps to 0.
std::array<std::uint8_t, 65> pattern(std::uint8_t id, std::uint8_t seed) {
  std::array<std::uint8_t, 65> r{};
  r[0] = id;
  for (std::size_t i = 1; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(seed + i * 3);
  return r;
}

// Copies all 65 bytes, so THIDreport::bytes must be at least that long.
THIDreport as_report(const std::array<std::uint8_t, 65>& bytes) {
  THIDreport r;
  std::memcpy(r.bytes, bytes.data(), bytes.size());
  return r;
}

class UhidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.main_thread = std::this_thread::get_id();
    lib().set_input_handler(nullptr);
    lib().set_change_handler(nullptr);
  }
  // The handlers go first and the records are cleared last. Clearing earlier would let a report
  // that arrives during the teardown stay behind for the next test.
  void TearDown() override {
    lib().set_input_handler(nullptr);
    lib().set_change_handler(nullptr);
    lib().close();
    std::lock_guard lock(seen.mutex);
    seen.reports.clear();
    seen.counts.clear();
    seen.input_threads.clear();
  }

  // Makes the device, waits for its node and opens it through the library.
  std::unique_ptr<UhidDevice> open_device(const UhidSpec& s) {
    // The caller must keep the returned object for as long as it needs the device, because its
    // destructor unplugs it.
    auto device = std::make_unique<UhidDevice>(s);
    // These checks are EXPECT because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one. After a failure the test goes on with a device that may
    // not be open.
    EXPECT_NE(device->hidraw_node(5s), "") << "no hidraw node for " << s.name;
    const auto listed = find_listed(s.vendor, s.product);
    EXPECT_TRUE(listed.has_value()) << s.name << " not listed";
    if (listed) {
      // The first half of a listing is the index that open() takes, the second half is the device
      // record.
      EXPECT_EQ(lib().open(static_cast<std::uint8_t>(listed->first)), 1);
    }
    return device;
  }
};

// Runs one device with a serial and one without; for an empty uniq the library is expected to
// report "---" as the serial.
TEST_F(UhidTest, ScanListsTheIdentityTheKernelGives) {
  struct Case {
    std::string name, uniq, serial;
  } cases[] = {{"Kernel Panel", "KT-0001", "KT-0001"}, {"Nameless Serial", "", "---"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so it is unplugged before the next case makes a device with
    // the same vendor and product IDs.
    UhidDevice device(spec(panel_product, fixtures::vendor_panel, c.name, c.uniq));
    const std::string node = device.hidraw_node(5s);
    ASSERT_NE(node, "");
    const auto listed = find_listed(vendor, panel_product);
    ASSERT_TRUE(listed.has_value());
    const THIDdevice& d = listed->second;
    EXPECT_EQ(text(d.Product), c.name);
    EXPECT_EQ(text(d.SerialNumber), c.serial);
    EXPECT_EQ(text(d.Manufacturer), "");  // no USB parent, so no manufacturer string
    // Listing a device must not leave it open, so the record carries no handle yet.
    EXPECT_EQ(value(d.Handle), HID_INVALID_HANDLE);
    EXPECT_EQ(d.ReadWrite, 1);
    const std::string path = text(d.Path);
    ASSERT_FALSE(path.empty());
    // The path is expected to count its terminating NUL, so text() returns it as the last
    // character.
    EXPECT_EQ(path.back(), '\0');
    // substr(5) drops "/dev/", so "/dev/hidraw0" is looked for as "hidraw0".
    EXPECT_NE(path.find(node.substr(5)), std::string::npos) << path << " does not name " << node;
  }
}

// The tables below fill this by position: {2, 1, 8, 64} is usage 2 in report 1, 64 values of 8
// bits each.
struct Item {
  std::uint16_t usage;
  std::uint8_t report_id, bit_size, report_count;
};

// The entries a table must start with; the entry after them is zero, or the stand-in entry
// {0, 0, 8, length - 1} when the kind has no value item at all.
void expect_items(const THIDreportItem* table, const std::vector<Item>& want, std::uint16_t length) {
  std::vector<Item> expected = want;
  // With length 0 the count stays 0; subtracting 1 would wrap to 255 in the byte. The panel has no
  // feature report, so its feature table must read {0, 0, 8, 0} and then zeros.
  if (expected.empty()) expected.push_back({0, 0, 8, static_cast<std::uint8_t>(length == 0 ? 0 : length - 1)});
  expected.push_back({0, 0, 0, 0});
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    EXPECT_EQ(value(table[i].Usage), expected[i].usage);
    EXPECT_EQ(table[i].ReportID, expected[i].report_id);
    EXPECT_EQ(table[i].BitSize, expected[i].bit_size);
    EXPECT_EQ(table[i].ReportCount, expected[i].report_count);
  }
}

TEST_F(UhidTest, ReportDescriptionComesFromTheKernelsDescriptor) {
  enum Kind { output, input, feature };
  struct Count {
    Kind kind;
    // The count is the number of values in a report, not its bytes. Input report 2 holds 2 values
    // of 16 bits and 32 of 8 bits, so its count is 2 + 32 = 34 although it carries 36 bytes.
    std::uint8_t report_id, count;
  };
  struct Case {
    const char* name;
    std::uint16_t product;
    const std::vector<std::uint8_t>* descriptor;
    // Each length is that of the longest report of its kind plus the ID byte. For several_ids,
    // input report 1 needs 1 + 8 = 9 bytes and report 2 needs 1 + 4 + 32 = 37, so 37 is expected.
    std::uint16_t output_length, input_length, feature_length;
    std::vector<Item> output_items, input_items, feature_items;
    // The last entry for several_ids asks for output report 7, which is not among the expected
    // items; the library must still answer 4, the output length without the ID byte.
    std::vector<Count> counts;
  } cases[] = {
      {"panel", panel_product, &fixtures::vendor_panel, 65, 65, 0, {{2, 1, 8, 64}}, {{1, 1, 8, 64}}, {},
       {{output, 1, 64}, {input, 1, 64}, {feature, 1, 0}}},
      {"several report IDs", several_ids_product, &fixtures::several_ids, 5, 37, 17, {{0x40, 1, 8, 4}},
       {{0x10, 1, 8, 8}, {0x20, 2, 16, 2}, {0x21, 2, 8, 32}}, {{0x30, 3, 8, 16}},
       {{output, 1, 4}, {input, 1, 8}, {input, 2, 34}, {feature, 3, 16}, {output, 7, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = open_device(spec(c.product, *c.descriptor, c.name, ""));
    // Scans again because open_device returns only the device, and the description is checked on
    // the listed record.
    const auto listed = find_listed(vendor, c.product);
    ASSERT_TRUE(listed.has_value());
    const THIDdevice& d = listed->second;
    EXPECT_EQ(value(d.OutputReportByteLength), c.output_length);
    EXPECT_EQ(value(d.InputReportByteLength), c.input_length);
    EXPECT_EQ(value(d.FeatureReportByteLength), c.feature_length);
    expect_items(d.OutputItems, c.output_items, c.output_length);
    expect_items(d.InputItems, c.input_items, c.input_length);
    expect_items(d.FeatureItems, c.feature_items, c.feature_length);
    // open_device has already opened this device, so this also checks that opening again while one
    // is open returns 1.
    ASSERT_EQ(lib().open(static_cast<std::uint8_t>(listed->first)), 1);
    EXPECT_EQ(lib().output_size(), static_cast<std::uint8_t>(c.output_length));
    EXPECT_EQ(lib().input_size(), static_cast<std::uint8_t>(c.input_length));
    EXPECT_EQ(lib().feature_size(), static_cast<std::uint8_t>(c.feature_length));
    for (const Count& n : c.counts) {
      // Picks the library function that matches the kind, so one loop serves all three.
      const auto count = n.kind == output ? lib().output_count : n.kind == input ? lib().input_count : lib().feature_count;
      EXPECT_EQ(count(n.report_id), n.count) << "kind " << n.kind << ", report ID " << int{n.report_id};
    }
    EXPECT_EQ(lib().close(), 1);
  }
}

TEST_F(UhidTest, InterruptWriteAndReadMoveRealReports) {
  auto device = open_device(spec(panel_product, fixtures::vendor_panel, "Interrupt", "KT-0002"));
  const auto sent = pattern(1, 7);
  // Taken before the write: events already recorded are skipped, and one that arrives before
  // wait_event is called is still found.
  const std::size_t before = device->events().size();
  // The library counts the bytes after the report ID, so a 65-byte report returns 64, while the
  // device must receive all 65 with the ID first.
  EXPECT_EQ(lib().write(as_report(sent)), 64);
  const UhidEvent out = device->wait_event(UHID_OUTPUT, before, 5s);
  ASSERT_EQ(out.type, UHID_OUTPUT) << "the write never reached the device";
  EXPECT_EQ(out.kind, UHID_OUTPUT_REPORT);
  EXPECT_EQ(out.data, std::vector<std::uint8_t>(sent.begin(), sent.end()));

  // Nothing queued: 0 at once, the buffer untouched.
  THIDreport buffer = as_report(pattern(9, 9));
  const THIDreport untouched = buffer;
  EXPECT_EQ(lib().read(&buffer), 0);
  EXPECT_EQ(std::memcmp(buffer.bytes, untouched.bytes, sizeof buffer.bytes), 0);

  const auto input = pattern(1, 100);
  ASSERT_TRUE(device->send_input(input));
  std::uint8_t count = 0;
  // read() returns 0 until the report has come through the kernel, so it is polled; the assignment
  // inside the lambda keeps the count of the call that succeeded.
  wait_until([&] { return (count = lib().read(&buffer)) != 0; }, 5s);
  EXPECT_EQ(count, 64);
  EXPECT_EQ(std::memcmp(buffer.bytes, input.data(), input.size()), 0);
}

TEST_F(UhidTest, ReportRequestsReachTheDeviceAndItsAnswersComeBack) {
  auto panel = open_device(spec(panel_product, fixtures::vendor_panel, "Requests", "KT-0003"));
  auto sent = pattern(1, 40);
  std::size_t before = panel->events().size();
  EXPECT_EQ(lib().set_output(sent.data()), 64);
  const UhidEvent out = panel->wait_event(UHID_OUTPUT, before, 5s);
  ASSERT_EQ(out.type, UHID_OUTPUT) << "set output report never reached the device";
  EXPECT_EQ(out.data, std::vector<std::uint8_t>(sent.begin(), sent.end()));
  // Closes the panel in the library before the second device is opened. The panel itself stays
  // plugged in, which is why the second device has another product ID to be found by.
  EXPECT_EQ(lib().close(), 1);

  auto device = open_device(spec(several_ids_product, fixtures::several_ids, "Features", "KT-0004"));
  // 17 bytes is the feature length of several_ids: ID 3, then 0xC1 to 0xD0. set_feature gets only
  // a pointer, so the buffer must hold the full length, and the result is 17 - 1 = 16.
  std::vector<std::uint8_t> feature(17);
  for (std::size_t i = 0; i < feature.size(); ++i) feature[i] = static_cast<std::uint8_t>(0xC0 + i);
  feature[0] = 3;
  before = device->events().size();
  EXPECT_EQ(lib().set_feature(feature.data()), 16);
  const UhidEvent set = device->wait_event(UHID_SET_REPORT, before, 5s);
  ASSERT_EQ(set.type, UHID_SET_REPORT);
  EXPECT_EQ(set.kind, UHID_FEATURE_REPORT);
  EXPECT_EQ(set.number, 3);
  EXPECT_EQ(set.data, feature);

  struct Get {
    const char* name;
    std::uint8_t kind;
    std::vector<std::uint8_t> answer;
    std::uint8_t (*call)(void*);
    std::uint8_t count;
  } gets[] = {
      {"feature", UHID_FEATURE_REPORT, {3, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16}, lib().get_feature, 16},
      {"input", UHID_INPUT_REPORT, {1, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}, lib().get_input, 8},
  };
  for (const auto& g : gets) {
    SCOPED_TRACE(g.name);
    // Longer than the longest report of this device, 37 bytes, since the call is not told how much
    // room there is.
    std::vector<std::uint8_t> buffer(64, 0xEE);
    // The first byte tells the library which report to ask for; the device must see the same
    // number in its request.
    buffer[0] = g.answer[0];
    // No answer has been set for this kind yet, so the device refuses with an I/O error and the
    // library must turn that into 0. This call has to come before set_report_answer.
    EXPECT_EQ(g.call(buffer.data()), 0) << "a refused request must fail";
    device->set_report_answer(g.kind, g.answer);
    before = device->events().size();
    EXPECT_EQ(g.call(buffer.data()), g.count);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(g.answer.size())), g.answer);
    const UhidEvent get = device->wait_event(UHID_GET_REPORT, before, 5s);
    EXPECT_EQ(get.kind, g.kind);
    EXPECT_EQ(get.number, g.answer[0]);
  }
}

TEST_F(UhidTest, ReaderThreadDeliversInputReportsInOrder) {
  auto device = open_device(spec(panel_product, fixtures::vendor_panel, "Reader", "KT-0005"));
  lib().set_input_handler(on_input);
  constexpr int total = 40;
  for (int i = 0; i < total; ++i) {
    auto report = pattern(1, static_cast<std::uint8_t>(i));
    // Puts the sequence number itself into byte 1, where pattern() would have left i + 3.
    report[1] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(device->send_input(report));
  }
  ASSERT_TRUE(wait_until([] { return reports_seen() >= total; }, 10s)) << reports_seen() << " delivered";
  std::lock_guard lock(seen.mutex);
  // The wait above ends at 40 or more; this exact check catches a report delivered twice.
  ASSERT_EQ(seen.reports.size(), static_cast<std::size_t>(total));
  for (int i = 0; i < total; ++i) {
    auto want = pattern(1, static_cast<std::uint8_t>(i));
    want[1] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(std::memcmp(seen.reports[static_cast<std::size_t>(i)].bytes, want.data(), want.size()), 0) << "report " << i;
    EXPECT_EQ(seen.counts[static_cast<std::size_t>(i)], 64);
  }
  // All 40 calls must come from one thread, and that thread must not be the one running the test.
  ASSERT_EQ(seen.input_threads.size(), 1u);
  EXPECT_NE(*seen.input_threads.begin(), seen.main_thread);
}

TEST_F(UhidTest, DeviceChangesRunTheHandlerOnTheNotifierThread) {
  lib().set_change_handler(on_change);
  const int before = seen.changes;
  auto device = std::make_unique<UhidDevice>(spec(panel_product, fixtures::vendor_panel, "Plugged", "KT-0006"));
  EXPECT_TRUE(spin_until([&] { return seen.changes > before; }, 10s)) << "no notice of the arrival";
  ASSERT_NE(device->hidraw_node(5s), "");
  // One arrival may bring several notices. The baseline for the removal is taken only after this,
  // as a late arrival notice would otherwise pass for the removal.
  let_settle([] { return seen.changes.load(); });
  const int after_arrival = seen.changes;
  device.reset();
  EXPECT_TRUE(spin_until([&] { return seen.changes > after_arrival; }, 10s)) << "no notice of the removal";
  // This counter is never reset, so the check covers the calls of on_change in earlier tests of
  // the process too.
  EXPECT_EQ(seen.changes_off_notifier, 0);
  EXPECT_TRUE(spin_until([] { return !find_listed(vendor, panel_product).has_value(); }, 10s))
      << "a scan still lists the removed device";
}

TEST_F(UhidTest, DeviceDestroyedWhileOpenFailsCleanly) {
  auto device = open_device(spec(panel_product, fixtures::vendor_panel, "Unplugged", "KT-0007"));
  lib().set_input_handler(on_input);
  lib().set_change_handler(on_change);
  const int before = seen.changes;
  // Unplugs the device but keeps the object, unlike reset(): the library still holds its handle
  // when the calls below are made.
  device->destroy();
  // The calls below start only after the library has reported a change.
  EXPECT_TRUE(spin_until([&] { return seen.changes > before; }, 10s));

  auto report = pattern(1, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lib().write(as_report(report)), 0);
  THIDreport buffer{};
  EXPECT_EQ(lib().read(&buffer), 0);
  EXPECT_EQ(lib().set_output(report.data()), 0);
  EXPECT_EQ(lib().get_input(report.data()), 0);
  // One limit of 3 seconds for the four calls together.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "calls on a dead device must not hang";
  EXPECT_EQ(reports_seen(), 0u);
  // Closing must still succeed once, because the library has the lost device open; the second
  // close finds nothing open and returns 0.
  EXPECT_EQ(lib().close(), 1);
  EXPECT_EQ(lib().close(), 0);
  EXPECT_TRUE(spin_until([] { return !find_listed(vendor, panel_product).has_value(); }, 10s))
      << "a scan still lists the removed device";
}

// Runs as another user in a child process: lists what the library lists, one device a line.
int list_as_user(const char* uid_text) {
  const auto uid = static_cast<uid_t>(std::stoul(uid_text));
  // Loaded while still root: the build tree may lie in a folder closed to other users (a
  // checkout in a private temporary folder), and only the device nodes are under test.
  lib();
  // The group goes first: once the user ID is no longer root's, the process may not change its
  // group.
  if (setgid(uid) != 0 || setuid(uid) != 0) return 2;
  for (const auto& d : scan_all()) {
    std::printf("%04x:%04x rw=%d\n", d.VendorID, d.ProductID, d.ReadWrite);
  }
  const auto listed = find_listed(vendor, panel_product);
  if (listed) {
    // Opened in a statement of its own because C++ leaves the order of call arguments open. The
    // write and the set below may run in either order, but both need the device open.
    const int opened = lib().open(static_cast<std::uint8_t>(listed->first));
    auto report = pattern(1, 3);
    std::printf("open=%d write=%d set=%d\n", opened, lib().write(as_report(report)),
                lib().set_output(report.data()));
  }
  return 0;
}

TEST_F(UhidTest, NodeOpenOnlyForReadingIsListedWithoutReadWrite) {
  UhidDevice device(spec(panel_product, fixtures::vendor_panel, "ReadOnly", "KT-0008"));
  const std::string node = device.hidraw_node(5s);
  ASSERT_NE(node, "");
  // Leaves read permission only. Root is not held back by mode bits, so the check needs a child
  // process running as another user.
  ASSERT_EQ(chmod(node.c_str(), 0444), 0);
  const std::string output = run_self("--list-as-user 65534");
  std::printf("%s", output.c_str());
  // The panel must be listed with rw=0, and opening it must still work while both ways of sending
  // fail.
  EXPECT_NE(output.find("1234:5678 rw=0\n"), std::string::npos);
  EXPECT_NE(output.find("open=1 write=0 set=0\n"), std::string::npos);
}

}  // namespace
}  // namespace tm84d::kernel_test

int main(int argc, char** argv) {
  // The child started by run_self comes through here and must branch off before run_tests, or it
  // would run the tests again instead of listing.
  if (argc == 3 && std::string(argv[1]) == "--list-as-user") {
    return tm84d::kernel_test::list_as_user(argv[2]);
  }
  return tm84d::kernel_test::run_tests(argc, argv);
}

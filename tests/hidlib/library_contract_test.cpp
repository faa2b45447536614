// The library's contract through its C entry points, loaded with dlopen as the application
// loads it, against devices served on the virtual bus by this test.
#include <QCoreApplication>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <thread>

#include "hidlib/bus_server.h"
#include "tests/hidlib/descriptors.h"
#include "tests/hidlib/hid_lib_api.h"
#include "tests/hidlib/recording_peer.h"

namespace {

using hidbus::ReportKind;

struct Delivered {
  THIDreport report;
  uint8_t count;
};

// What the input-report handlers saw.
struct Sink {
  std::mutex mutex;
  std::vector<Delivered> got;
  void add(const THIDreport& r, uint8_t c) {
    std::lock_guard lock(mutex);
    got.push_back({r, c});
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return got.size();
  }
  std::vector<Delivered> take() {
    std::lock_guard lock(mutex);
    return std::exchange(got, {});
  }
};

Sink sink_a;
Sink sink_b;
void handler_a(THIDreport r, uint8_t c) { sink_a.add(r, c); }
void handler_b(THIDreport r, uint8_t c) { sink_b.add(r, c); }

bool on_thread_named(std::string_view name) {
  char own[16] = {};
  return pthread_getname_np(pthread_self(), own, sizeof own) == 0 && name == own;
}

std::atomic<int> changes{0};
std::atomic<int> changes_off_notifier{0};
void count_change() {
  ++changes;
  if (!on_thread_named("TUSBhandler")) ++changes_off_notifier;
}

// Waits for `n` changes (or 10 s) without running this thread's event loop: the library's
// notifications must not need it.
bool changes_reach(int n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (changes.load() < n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return changes.load() == n;
}

// A handler that stays inside until the test lets it go (or 20 s pass).
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
  std::atomic<bool> timed_out{false};
};
Gate gate;
void blocking_handler(THIDreport, uint8_t) {
  gate.entered = true;
  std::unique_lock lock(gate.mutex);
  if (!gate.cv.wait_for(lock, std::chrono::seconds(20), [] { return gate.open; })) gate.timed_out = true;
  gate.left = true;
}

std::vector<uint8_t> report_of(std::initializer_list<uint8_t> head, std::size_t size = 65) {
  std::vector<uint8_t> r(head);
  r.resize(size, 0);
  return r;
}

// Reads until a report comes (or 10 s pass): reports cross the bus on their own time.
uint8_t read_within(HidLibApi& api, THIDreport& r) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint8_t count = 0;
  while ((count = api.read(&r)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return count;
}

// A packed record field, copied: the checks take references, which a packed field may not bind.
template <typename T>
T copy(T value) {
  return value;
}

std::string text_of(const THIDshortString& s) { return std::string(s.text, s.length); }

bool is_reset(const THIDdevice& d) {
  THIDdevice blank;
  std::memset(&blank, 0, sizeof blank);
  blank.Handle = HID_INVALID_HANDLE;
  return std::memcmp(&blank, &d, sizeof d) == 0;
}

// The scheduling policy and nice value of the thread of this process named `name`, if any.
std::optional<std::pair<int, int>> thread_priority(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string found;
    if (!std::getline(comm, found) || found != name) continue;
    const auto tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno != 0) return std::nullopt;
    return std::pair{::sched_getscheduler(tid), nice};
  }
  return std::nullopt;
}

// The library's reader thread, watched through its /proc entries, opened beforehand so that
// watching needs no descriptor of its own.
class ReaderWatch {
 public:
  ReaderWatch() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (!std::getline(comm, name) || name != "THIDthread") continue;
      syscall_fd_ = ::open((task.path() / "syscall").c_str(), O_RDONLY | O_CLOEXEC);
      stat_fd_ = ::open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
      return;
    }
  }
  ~ReaderWatch() {
    if (syscall_fd_ >= 0) ::close(syscall_fd_);
    if (stat_fd_ >= 0) ::close(stat_fd_);
  }
  ReaderWatch(const ReaderWatch&) = delete;
  ReaderWatch& operator=(const ReaderWatch&) = delete;

  bool found() const { return syscall_fd_ >= 0 && stat_fd_ >= 0; }

  // Until the reader has ended, or sleeps somewhere other than in poll(): it has been past a
  // failed poll() then.
  bool wait_until_out_of_poll(std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      char call[64] = {};
      char stat[256] = {};
      if (::pread(syscall_fd_, call, sizeof call - 1, 0) < 0 || ::pread(stat_fd_, stat, sizeof stat - 1, 0) < 0)
        return true;  // the thread is gone
      const long number = std::strtol(call, nullptr, 10);
      const char* state = std::strrchr(stat, ')');
      const bool sleeping = state && state[1] == ' ' && state[2] == 'S';
      const bool in_poll = number == SYS_poll || number == SYS_ppoll || std::isalpha(call[0]);
      if (sleeping && !in_poll) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  int syscall_fd_ = -1;
  int stat_fd_ = -1;
};

// A bus server of the test's own that answers every enumeration with the bytes it is given, so
// that a scan can meet records no BusServer would send. A monitor is told it watches.
class ScriptedBus {
 public:
  ScriptedBus(const std::string& path, std::vector<uint8_t> listing) : path_(path), listing_(std::move(listing)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path.c_str());
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedBus() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  ScriptedBus(const ScriptedBus&) = delete;
  ScriptedBus& operator=(const ScriptedBus&) = delete;
  bool bound() const { return bound_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }
  void answer(int client) const {
    hidbus::Deframer in;
    uint8_t buffer[256];
    std::optional<hidbus::Message> m;
    while (!(m = in.next())) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      in.feed({buffer, static_cast<std::size_t>(n)});
    }
    const auto reply = m->type == hidbus::MsgType::enumerate ? listing_ : hidbus::frame(hidbus::MsgType::watching, {});
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  std::string path_;
  std::vector<uint8_t> listing_;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

}  // namespace

class LibraryContract : public QObject {
  Q_OBJECT

 private:
  HidLibApi api;
  std::string bus_path;
  std::unique_ptr<hidbus::BusServer> bus;
  std::vector<uint32_t> devices;

  uint32_t add(uint16_t pid, std::shared_ptr<RecordingPeer> peer = std::make_shared<RecordingPeer>(), bool read_write = true,
               const std::vector<uint8_t>& descriptor = fixtures::vendor_panel) {
    hidbus::DeviceInfo info;
    info.vendor_id = 0x16C0;
    info.product_id = pid;
    info.release = 0x0107;
    info.read_write = read_write;
    info.manufacturer = "QORA-T";
    info.product = "TM-84D";
    info.serial = "0042";
    info.report_descriptor = descriptor;
    devices.push_back(bus->add_device(info, std::move(peer)));
    return devices.back();
  }

  // Finds the device with the given product ID in a fresh scan and opens it.
  bool scan_and_open(uint16_t pid) {
    const uint8_t n = api.scan();
    for (uint8_t i = 0; i < n; ++i) {
      THIDdevice d;
      api.info(i, &d);
      if (d.ProductID == pid) return api.open(i) != 0;
    }
    return false;
  }

 private slots:
  void initTestCase() {
    bus_path = QDir::tempPath().toStdString() + "/hidlib-contract-" + std::to_string(::getpid());
    bus = std::make_unique<hidbus::BusServer>(bus_path);
    qputenv("HIDLIB_VIRTUAL_BUS", QByteArray::fromStdString(bus_path));
    const std::string error = api.load(HIDLIB_PATH);
    QVERIFY2(error.empty(), error.c_str());
  }

  void cleanup() {
    api.set_input_handler(nullptr);
    api.close();
    for (uint32_t id : devices) bus->remove_device(id);
    devices.clear();
    sink_a.take();
    sink_b.take();
  }

  // First, while no earlier test has plugged anything, so every notification is this test's.
  void deviceChangesReachTheNotifierThreadOneCallEach() {
    api.set_change_handler(count_change);
    add(1);
    QVERIFY(changes_reach(1));
    bus->remove_device(devices.back());
    QVERIFY(changes_reach(2));
    add(2);
    add(3);
    add(4);
    QVERIFY(changes_reach(5));
    QCOMPARE(changes_off_notifier.load(), 0);

    api.set_change_handler(nullptr);
    add(5);
    QTest::qWait(300);  // time for a wrongly delivered call to show; the check holds either way
    QCOMPARE(changes.load(), 5);
  }

  void noDevice() {
    QCOMPARE(api.scan(), uint8_t{0});
    THIDdevice d;
    std::memset(&d, 0x5A, sizeof d);
    api.info(0, &d);
    QVERIFY(is_reset(d));
    QCOMPARE(api.output_size(), uint8_t{0});
    QCOMPARE(api.input_size(), uint8_t{0});
    QCOMPARE(api.input_count(1), uint8_t{0});
    QCOMPARE(api.close(), uint8_t{0});
    THIDreport r;
    std::memset(&r, 0x77, sizeof r);
    QCOMPARE(api.read(&r), uint8_t{0});
    QCOMPARE(r.bytes[10], uint8_t{0x77});
    QCOMPARE(api.write(r), uint8_t{0});
    QCOMPARE(api.set_output(r.bytes), uint8_t{0});
  }

  void identityStrings() {
    hidbus::DeviceInfo full;
    full.vendor_id = 0x16C0;
    full.product_id = 0x05DF;
    full.release = 0x0203;
    full.manufacturer = "QORA-T";
    full.product = "Панель TM-84D (boot)";
    full.report_descriptor = fixtures::vendor_panel;  // no serial number
    devices.push_back(bus->add_device(full, std::make_shared<RecordingPeer>()));
    hidbus::DeviceInfo bare;
    bare.vendor_id = 1;
    bare.product_id = 2;
    bare.serial = std::string(300, 'S');
    devices.push_back(bus->add_device(bare, std::make_shared<RecordingPeer>()));

    QCOMPARE(api.scan(), uint8_t{2});
    THIDdevice d;
    api.info(0, &d);
    QCOMPARE(copy(d.VendorID), uint16_t{0x16C0});
    QCOMPARE(copy(d.ProductID), uint16_t{0x05DF});
    QCOMPARE(copy(d.VersionNumber), uint16_t{0x0203});
    QCOMPARE(text_of(d.Manufacturer), std::string("QORA-T"));
    QCOMPARE(text_of(d.Product), std::string("\xCF\xE0\xED\xE5\xEB\xFC TM-84D (boot)"));  // code page 1251
    QCOMPARE(text_of(d.SerialNumber), std::string("---"));
    QCOMPARE(copy(d.ReadWrite), uint8_t{1});
    QCOMPARE(copy(d.Handle), HID_INVALID_HANDLE);
    const std::string path = "virtual-bus:" + std::to_string(devices[0]);
    QCOMPARE(text_of(d.Path), path + '\0');
    QCOMPARE(copy(d.InputReportByteLength), uint16_t{65});
    QCOMPARE(copy(d.OutputReportByteLength), uint16_t{65});
    QCOMPARE(copy(d.FeatureReportByteLength), uint16_t{0});
    QCOMPARE(copy(d.InputItems[0].Usage), uint16_t{1});
    QCOMPARE(copy(d.InputItems[0].ReportID), uint8_t{1});
    QCOMPARE(copy(d.InputItems[0].BitSize), uint8_t{8});
    QCOMPARE(copy(d.InputItems[0].ReportCount), uint8_t{64});
    QCOMPARE(copy(d.OutputItems[0].Usage), uint16_t{2});

    api.info(1, &d);
    QCOMPARE(text_of(d.Manufacturer), std::string());
    QCOMPARE(text_of(d.Product), std::string());
    QCOMPARE(text_of(d.SerialNumber), std::string(255, 'S'));
    QCOMPARE(copy(d.InputReportByteLength), uint16_t{0});  // no report descriptor at all
    QCOMPARE(copy(d.InputItems[0].ReportCount), uint8_t{0});
  }

  // A device the bus cannot describe within a frame hides no other device.
  void anIdentityTooLongForAFrameHidesNoOtherDevice() {
    hidbus::DeviceInfo huge;
    huge.vendor_id = 0x16C0;
    huge.product_id = 0x0500;
    huge.serial = std::string(70000, 'S');
    devices.push_back(bus->add_device(huge, std::make_shared<RecordingPeer>()));
    add(7);
    QCOMPARE(api.scan(), uint8_t{1});
    THIDdevice d;
    api.info(0, &d);
    QCOMPARE(copy(d.ProductID), uint16_t{7});
  }

  // One record that cannot be read is one device left out, not an empty bus; a listing cut off
  // before its end is still no listing at all.
  void aRecordThatCannotBeReadIsOneDeviceLeftOut() {
    hidbus::DeviceRecord good{5, {}};
    good.info.vendor_id = 0x16C0;
    good.info.product_id = 1;
    auto bad = hidbus::encode_device(good);
    bad.pop_back();  // the descriptor's length promises a byte that is not there
    std::vector<uint8_t> listing;
    append(listing, hidbus::frame(hidbus::MsgType::device, hidbus::encode_device(good)));
    append(listing, hidbus::frame(hidbus::MsgType::device, bad));
    append(listing, hidbus::frame(hidbus::MsgType::device, {}));
    good.id = 6;
    good.info.product_id = 2;
    append(listing, hidbus::frame(hidbus::MsgType::device, hidbus::encode_device(good)));
    bus.reset();
    {
      ScriptedBus scripted(bus_path, listing);
      QVERIFY(scripted.bound());
      QCOMPARE(api.scan(), uint8_t{0});  // no END: the server broke off
    }
    append(listing, hidbus::frame(hidbus::MsgType::end, {}));
    {
      ScriptedBus scripted(bus_path, listing);
      QCOMPARE(api.scan(), uint8_t{2});
      THIDdevice d;
      api.info(1, &d);
      QCOMPARE(copy(d.ProductID), uint16_t{2});
      QCOMPARE(text_of(d.Path), std::string("virtual-bus:6") + '\0');
    }
    bus = std::make_unique<hidbus::BusServer>(bus_path);
  }

  void zeroIdsAreNotListed() {
    for (auto [vid, pid] : {std::pair<uint16_t, uint16_t>{0, 7}, {7, 0}, {7, 7}, {0, 0}}) {
      hidbus::DeviceInfo info;
      info.vendor_id = vid;
      info.product_id = pid;
      devices.push_back(bus->add_device(info, std::make_shared<RecordingPeer>()));
    }
    QCOMPARE(api.scan(), uint8_t{1});
    THIDdevice d;
    api.info(0, &d);
    QCOMPARE(copy(d.VendorID), uint16_t{7});
    QCOMPARE(copy(d.ProductID), uint16_t{7});
    api.info(1, &d);
    QVERIFY(is_reset(d));
  }

  void thirtyThreeDevicesListThirtyTwo() {
    for (uint16_t pid = 1; pid <= 33; ++pid) add(pid);
    QCOMPARE(api.scan(), uint8_t{32});
    THIDdevice d;
    api.info(31, &d);
    QCOMPARE(copy(d.ProductID), uint16_t{32});
    std::memset(&d, 0x5A, sizeof d);
    api.info(32, &d);
    QCOMPARE(copy(d.VendorID), uint16_t{0x5A5A});  // untouched
    api.info(255, &d);
    QCOMPARE(copy(d.ProductID), uint16_t{0x5A5A});
    QVERIFY(api.open(31));
    QCOMPARE(api.input_size(), uint8_t{65});
  }

  void queryOnlyDevice() {
    auto peer = std::make_shared<RecordingPeer>();
    add(9, peer, false);
    QCOMPARE(api.scan(), uint8_t{1});
    THIDdevice d;
    api.info(0, &d);
    QCOMPARE(copy(d.ReadWrite), uint8_t{0});
    QCOMPARE(api.open(0), uint8_t{1});
    api.info(0, &d);
    QVERIFY(d.Handle != HID_INVALID_HANDLE);
    const auto out = report_of({1, 0xAA});
    THIDreport r;
    std::memcpy(r.bytes, out.data(), sizeof r.bytes);
    QCOMPARE(api.write(r), uint8_t{0});
    QCOMPARE(api.set_output(r.bytes), uint8_t{0});
    std::lock_guard lock(peer->mutex);
    QVERIFY(peer->writes.empty());
    QVERIFY(peer->sets.empty());
  }

  void openTwiceCloseTwice() {
    add(1);
    QCOMPARE(api.scan(), uint8_t{1});
    QCOMPARE(api.open(0), uint8_t{1});
    THIDdevice first;
    api.info(0, &first);
    QCOMPARE(api.open(0), uint8_t{1});
    THIDdevice second;
    api.info(0, &second);
    QCOMPARE(copy(second.Handle), copy(first.Handle));
    QCOMPARE(api.close(), uint8_t{1});
    api.info(0, &second);
    QCOMPARE(copy(second.Handle), HID_INVALID_HANDLE);
    QCOMPARE(api.close(), uint8_t{0});
  }

  void failedOpenLeavesNothingCurrent() {
    add(1);
    const uint32_t doomed = add(2);
    QCOMPARE(api.scan(), uint8_t{2});
    QCOMPARE(api.open(0), uint8_t{1});
    QCOMPARE(api.output_size(), uint8_t{65});
    bus->remove_device(doomed);
    QCOMPARE(api.open(1), uint8_t{0});
    QCOMPARE(api.output_size(), uint8_t{0});
    QCOMPARE(api.close(), uint8_t{0});
    QCOMPARE(api.open(5), uint8_t{0});  // beyond the scan's count: a record in the reset state
  }

  void transfersAndDataCounts() {
    auto peer = std::make_shared<RecordingPeer>();
    add(1, peer);
    QVERIFY(scan_and_open(1));
    QCOMPARE(api.output_count(1), uint8_t{64});
    QCOMPARE(api.input_count(1), uint8_t{64});
    QCOMPARE(api.input_count(7), uint8_t{64});  // no item of ID 7: byte length minus 1
    QCOMPARE(api.feature_count(1), uint8_t{0});
    QCOMPARE(api.feature_size(), uint8_t{0});

    const auto out = report_of({1, 0x11, 0x22});
    THIDreport r;
    std::memcpy(r.bytes, out.data(), sizeof r.bytes);
    QCOMPARE(api.write(r), uint8_t{64});
    uint8_t buffer[65];
    std::memcpy(buffer, out.data(), sizeof buffer);
    buffer[1] = 0x33;
    QCOMPARE(api.set_output(buffer), uint8_t{64});
    {
      std::lock_guard lock(peer->mutex);
      QCOMPARE(peer->writes.size(), std::size_t{1});
      QCOMPARE(peer->writes[0], out);
      QCOMPARE(peer->sets.size(), std::size_t{1});
      QCOMPARE(int(peer->sets[0].first), int(ReportKind::output));
      QCOMPARE(peer->sets[0].second.size(), std::size_t{65});
      QCOMPARE(peer->sets[0].second[1], uint8_t{0x33});
    }
    uint8_t in[65] = {1};
    QCOMPARE(api.get_input(in), uint8_t{64});
    QCOMPARE(in[0], uint8_t{1});
    QCOMPARE(in[64], uint8_t{64});
    uint8_t feature[65] = {1};
    QCOMPARE(api.get_feature(feature), uint8_t{0});  // the device has no feature report
    QCOMPARE(api.set_feature(feature), uint8_t{0});

    peer->refuse = true;  // a transfer the device refuses is never reported as done
    QCOMPARE(api.write(r), uint8_t{0});
    QCOMPARE(api.set_output(buffer), uint8_t{0});
    QCOMPARE(api.get_input(in), uint8_t{0});
  }

  // A caller sizes its buffer by the published size, the byte length's low 8 bits: the four
  // buffer entry points move exactly the report when that size tells its length, and refuse
  // a longer report without touching the device or more of the buffer.
  void bufferEntryPointsStayWithinThePublishedSize_data() {
    QTest::addColumn<int>("data");
    QTest::addColumn<bool>("moved");
    QTest::newRow("255-byte reports") << 254 << true;
    QTest::newRow("256-byte reports") << 255 << false;
    QTest::newRow("300-byte reports") << 299 << false;
  }
  void bufferEntryPointsStayWithinThePublishedSize() {
    QFETCH(int, data);
    QFETCH(bool, moved);
    const auto n = static_cast<uint16_t>(data);
    auto peer = std::make_shared<RecordingPeer>();
    add(1, peer, true, fixtures::vendor_lengths(n, n, n));
    QVERIFY(scan_and_open(1));
    const uint8_t published = api.output_size();
    QCOMPARE(int(published), (data + 1) & 0xFF);
    QCOMPARE(api.input_size(), published);
    QCOMPARE(api.feature_size(), published);
    // On the heap and no longer than the published size, so a sanitizer sees any overrun.
    std::vector<uint8_t> buffer(std::max<std::size_t>(published, 1), 0x11);
    const uint8_t count = moved ? uint8_t(data) : uint8_t{0};
    for (auto transfer : {api.set_output, api.get_input, api.set_feature, api.get_feature}) {
      std::fill(buffer.begin(), buffer.end(), uint8_t{0x11});
      buffer[0] = 1;
      QCOMPARE(transfer(buffer.data()), count);
    }
    std::lock_guard lock(peer->mutex);
    QCOMPARE(peer->sets.size(), std::size_t(moved ? 2 : 0));
    for (const auto& set : peer->sets) QCOMPARE(set.second.size(), std::size_t(data + 1));
    QCOMPARE(peer->gets.load(), moved ? 2 : 0);
  }

  // An interrupt write hands the device its output report's length, whatever the input
  // report's length is.
  void writeHandsTheDeviceTheOutputLength_data() {
    QTest::addColumn<int>("in");
    QTest::addColumn<int>("out");
    QTest::newRow("output shorter") << 64 << 4;
    QTest::newRow("output longer") << 8 << 64;
  }
  void writeHandsTheDeviceTheOutputLength() {
    QFETCH(int, in);
    QFETCH(int, out);
    auto peer = std::make_shared<RecordingPeer>();
    add(1, peer, true, fixtures::vendor_lengths(uint16_t(in), uint16_t(out), 0));
    QVERIFY(scan_and_open(1));
    QCOMPARE(int(api.output_size()), out + 1);
    QCOMPARE(int(api.input_size()), in + 1);
    THIDreport r;
    for (std::size_t i = 0; i < sizeof r.bytes; ++i) r.bytes[i] = uint8_t(0x80 + i);
    r.bytes[0] = 1;
    QCOMPARE(int(api.write(r)), out);
    std::lock_guard lock(peer->mutex);
    QCOMPARE(peer->writes.size(), std::size_t{1});
    QCOMPARE(peer->writes[0], std::vector<uint8_t>(r.bytes, r.bytes + out + 1));
  }

  // A scan keeps the open device open and current while it stays attached, at its new place
  // in the list, so its traffic goes on; one that has gone is closed and nothing is current.
  void aScanKeepsTheOpenDeviceWhileItStays() {
    const uint32_t before = add(1);
    auto peer = std::make_shared<RecordingPeer>();
    const uint32_t kept = add(2, peer);
    QVERIFY(scan_and_open(2));
    THIDdevice opened;
    api.info(1, &opened);
    QVERIFY(opened.Handle != HID_INVALID_HANDLE);
    bus->remove_device(before);
    QCOMPARE(api.scan(), uint8_t{1});
    THIDdevice listed;
    api.info(0, &listed);
    QCOMPARE(copy(listed.Handle), copy(opened.Handle));
    QCOMPARE(api.output_size(), uint8_t{65});
    uint8_t buffer[65] = {1, 0x42};
    QCOMPARE(api.set_output(buffer), uint8_t{64});
    {
      std::lock_guard lock(peer->mutex);
      QCOMPARE(peer->sets.size(), std::size_t{1});
    }
    bus->remove_device(kept);
    add(2);
    QCOMPARE(api.scan(), uint8_t{1});
    api.info(0, &listed);
    QCOMPARE(copy(listed.Handle), HID_INVALID_HANDLE);
    QCOMPARE(api.output_size(), uint8_t{0});
    QCOMPARE(api.close(), uint8_t{0});
  }

  void readNeverWaitsAndTakesOneReport() {
    const uint32_t id = add(1);
    QVERIFY(scan_and_open(1));
    THIDreport r;
    std::memset(&r, 0xEE, sizeof r);
    QCOMPARE(api.read(&r), uint8_t{0});
    QCOMPARE(r.bytes[0], uint8_t{0xEE});
    bus->send_input(id, report_of({1, 0xA1}));
    bus->send_input(id, report_of({1, 0xA2}));
    QCOMPARE(read_within(api, r), uint8_t{64});
    QCOMPARE(r.bytes[1], uint8_t{0xA1});
    QCOMPARE(read_within(api, r), uint8_t{64});
    QCOMPARE(r.bytes[1], uint8_t{0xA2});
    QCOMPARE(api.read(&r), uint8_t{0});
  }

  // Unread reports wait in a queue of 64, as the system's does; past that the oldest go first.
  // An INPUT without even a report ID is no report and takes no place.
  void unreadReportsKeepTheNewestSixtyFour() {
    const uint32_t id = add(1);
    QVERIFY(scan_and_open(1));
    constexpr int sent = 100;
    for (int i = 0; i < sent; ++i) {
      if (i == sent - 10) bus->send_input(id, {});
      bus->send_input(id, report_of({1, uint8_t(i)}));
    }
    // Answers come in order behind the input sent before them: once this one is in, all are.
    uint8_t in[65] = {1};
    QCOMPARE(api.get_input(in), uint8_t{64});
    THIDreport r;
    for (int i = sent - 64; i < sent; ++i) {
      QCOMPARE(api.read(&r), uint8_t{64});
      QCOMPARE(int(r.bytes[1]), i);
    }
    QCOMPARE(api.read(&r), uint8_t{0});
  }

  void reportsDeliveredInOrder() {
    const uint32_t id = add(1);
    QVERIFY(scan_and_open(1));
    api.set_input_handler(handler_a);
    // In bursts the system's queue holds: a longer burst may lose its oldest reports.
    constexpr int total = 512;
    constexpr int burst = 32;
    for (int i = 0; i < total; i += burst) {
      for (int k = i; k < i + burst; ++k) bus->send_input(id, report_of({1, uint8_t(k >> 8), uint8_t(k)}));
      QTRY_COMPARE_WITH_TIMEOUT(sink_a.size(), std::size_t(i + burst), 10000);
    }
    const auto got = sink_a.take();
    for (int i = 0; i < total; ++i) {
      QCOMPARE(got[std::size_t(i)].report.bytes[1] << 8 | got[std::size_t(i)].report.bytes[2], i);
      QCOMPARE(got[std::size_t(i)].count, uint8_t{64});
    }
  }

  void shortReportsArriveZeroFilled() {
    const uint32_t id = add(1, std::make_shared<RecordingPeer>(), true, fixtures::boot_keyboard);
    QVERIFY(scan_and_open(1));
    QCOMPARE(api.input_size(), uint8_t{9});
    api.set_input_handler(handler_a);
    std::vector<uint8_t> report(65, 0xFF);  // longer than the keyboard's report: cut to 9 bytes
    report[0] = 0;
    bus->send_input(id, report);
    QTRY_COMPARE_WITH_TIMEOUT(sink_a.size(), std::size_t{1}, 10000);
    const auto got = sink_a.take();
    QCOMPARE(got[0].count, uint8_t{8});
    QCOMPARE(got[0].report.bytes[8], uint8_t{0xFF});
    QCOMPARE(got[0].report.bytes[9], uint8_t{0});
    QCOMPARE(got[0].report.bytes[64], uint8_t{0});
  }

  void reportsWithDataCountZeroAreDropped() {
    const uint32_t id = add(1, std::make_shared<RecordingPeer>(), true, fixtures::count_wraps);
    QVERIFY(scan_and_open(1));
    QCOMPARE(api.input_count(1), uint8_t{0});
    QCOMPARE(api.input_count(2), uint8_t{10});
    api.set_input_handler(handler_a);
    for (uint8_t i = 0; i < 6; ++i) bus->send_input(id, report_of({uint8_t(i % 2 ? 2 : 1), i}, 257));
    QTRY_COMPARE_WITH_TIMEOUT(sink_a.size(), std::size_t{3}, 10000);
    QTest::qWait(100);  // a wrongly delivered ID 1 report would follow the last ID 2 one
    const auto got = sink_a.take();
    QCOMPARE(got.size(), std::size_t{3});
    for (std::size_t i = 0; i < got.size(); ++i) {
      QCOMPARE(got[i].report.bytes[0], uint8_t{2});
      QCOMPARE(got[i].report.bytes[1], uint8_t(2 * i + 1));
      QCOMPARE(got[i].count, uint8_t{10});
    }
  }

  void handlersRegisteredReplacedAndEmptied() {
    const uint32_t id = add(1);
    QVERIFY(scan_and_open(1));
    // Without a handler nothing is read: the report waits for whoever reads next.
    bus->send_input(id, report_of({1, 1}));
    THIDreport r{};
    QCOMPARE(read_within(api, r), uint8_t{64});
    QCOMPARE(r.bytes[1], uint8_t{1});

    api.set_input_handler(handler_a);
    bus->send_input(id, report_of({1, 2}));
    QTRY_COMPARE_WITH_TIMEOUT(sink_a.size(), std::size_t{1}, 10000);
    api.set_input_handler(handler_b);
    bus->send_input(id, report_of({1, 3}));
    QTRY_COMPARE_WITH_TIMEOUT(sink_b.size(), std::size_t{1}, 10000);
    QCOMPARE(sink_a.size(), std::size_t{1});

    api.set_input_handler(nullptr);
    bus->send_input(id, report_of({1, 4}));
    QCOMPARE(read_within(api, r), uint8_t{64});
    QCOMPARE(r.bytes[1], uint8_t{4});
    bus->send_input(id, report_of({1, 5}));
    // The answer comes behind the input sent before it: once it is in, that input waits in the
    // library with no handler to take it.
    uint8_t in[65] = {1};
    QCOMPARE(api.get_input(in), uint8_t{64});
    api.set_input_handler(handler_a);  // what waited is delivered now
    QTRY_COMPARE_WITH_TIMEOUT(sink_a.size(), std::size_t{2}, 10000);
    QCOMPARE(sink_a.take()[1].report.bytes[1], uint8_t{5});
    QCOMPARE(sink_b.size(), std::size_t{1});
  }

  void unplugWhileOpen() {
    const uint32_t id = add(1);
    QVERIFY(scan_and_open(1));
    api.set_input_handler(handler_a);
    api.set_change_handler(count_change);
    const int before = changes.load();
    bus->remove_device(id);
    devices.clear();
    QTRY_VERIFY_WITH_TIMEOUT(changes.load() > before, 10000);
    api.set_input_handler(nullptr);
    THIDreport r{};
    r.bytes[0] = 1;
    QCOMPARE(api.read(&r), uint8_t{0});
    QCOMPARE(api.write(r), uint8_t{0});
    QCOMPARE(api.set_output(r.bytes), uint8_t{0});
    QCOMPARE(api.close(), uint8_t{1});
    QCOMPARE(api.scan(), uint8_t{0});
    api.set_change_handler(nullptr);
  }

  void closeDoesNotWaitForTheHandler() {
    const uint32_t id = add(1);
    QVERIFY(scan_and_open(1));
    api.set_input_handler(blocking_handler);
    bus->send_input(id, report_of({1, 9}));
    QTRY_VERIFY_WITH_TIMEOUT(gate.entered.load(), 10000);
    QCOMPARE(api.close(), uint8_t{1});  // would hang here if close waited for the handler
    QCOMPARE(api.scan(), uint8_t{1});
    {
      std::lock_guard lock(gate.mutex);
      gate.open = true;
    }
    gate.cv.notify_all();
    QTRY_VERIFY_WITH_TIMEOUT(gate.left.load(), 10000);
    QVERIFY(!gate.timed_out.load());
  }

  // The virtual bus's receiver stands for the bus completing a transfer: every report written
  // waits for it, so it runs ahead of the machine's load as the reader does, at its priority.
  // Both stay in the ordinary class, whose wake-ups cost a fraction of a real-time class's.
  void busReceiverRunsAtTheReadersPriority() {
    add(1);
    QVERIFY(scan_and_open(1));
    QTRY_VERIFY_WITH_TIMEOUT(thread_priority("THIDbus").has_value(), 10000);
    const auto reader = thread_priority("THIDthread");
    const auto receiver = thread_priority("THIDbus");
    QVERIFY(reader.has_value() && receiver.has_value());
    QCOMPARE(reader->first, SCHED_OTHER);
    QCOMPARE(receiver->first, SCHED_OTHER);
    if (reader->second >= 0) QSKIP("the system grants no nice value below 0 here");
    QCOMPARE(receiver->second, reader->second);
  }

  // poll() itself can fail while nothing is wrong with the device: here because the process's
  // descriptor limit is briefly below the two descriptors the reader waits on. Delivery goes
  // on once it passes; the reader neither ends nor spins meanwhile.
  void aPollErrorDoesNotEndDelivery() {
    const uint32_t id = add(1);
    QVERIFY(scan_and_open(1));
    api.set_input_handler(handler_a);
    bus->send_input(id, report_of({1, 1}));
    QTRY_COMPARE_WITH_TIMEOUT(sink_a.size(), std::size_t{1}, 10000);
    ReaderWatch reader;
    QVERIFY2(reader.found(), "no THIDthread in this process");

    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit low = limit;
    low.rlim_cur = 1;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    api.set_input_handler(handler_a);  // wakes the reader: its next poll() fails
    // Nothing here may open a descriptor or run the event loop until the limit is back.
    const bool waited = reader.wait_until_out_of_poll(std::chrono::seconds(10));
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    QVERIFY(waited);

    bus->send_input(id, report_of({1, 2}));
    QTRY_COMPARE_WITH_TIMEOUT(sink_a.size(), std::size_t{2}, 10000);
    QCOMPARE(sink_a.take()[1].report.bytes[1], uint8_t{2});
  }

  // The application's pattern, hurried: a worker sends while the UI thread closes, scans and
  // reopens, the device streams input and the reader delivers it. Run under ThreadSanitizer
  // this is the check that the entry points share their state soundly.
  void entryPointsFromSeveralThreadsAtOnce() {
    const uint32_t id = add(1);
    QVERIFY(scan_and_open(1));
    api.set_input_handler(handler_a);
    std::atomic<bool> done{false};
    std::atomic<int> odd_results{0};
    std::thread worker([&] {
      uint8_t buffer[65] = {1, 0x42};
      while (!done) {
        const uint8_t sent = api.set_output(buffer);
        if (sent != 0 && sent != 64) ++odd_results;
        THIDreport r{};
        api.read(&r);
        api.output_count(1);
      }
    });
    std::thread device([&] {
      for (uint8_t i = 0; !done; ++i) {
        bus->send_input(id, report_of({1, i}));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    for (int round = 0; round < 40; ++round) {
      api.close();
      QVERIFY(scan_and_open(1));
    }
    done = true;
    worker.join();
    device.join();
    QCOMPARE(odd_results.load(), 0);
    uint8_t buffer[65] = {1};
    QCOMPARE(api.set_output(buffer), uint8_t{64});
    const std::size_t delivered = sink_a.size();
    bus->send_input(id, report_of({1, 0xFF}));
    QTRY_VERIFY_WITH_TIMEOUT(sink_a.size() > delivered, 10000);
  }

  // Last: it replaces the bus server.
  void aServerThatGoesAndComesBackIsAChangeEachWay() {
    api.set_change_handler(count_change);
    const int before = changes.load();
    bus.reset();
    QTRY_VERIFY_WITH_TIMEOUT(changes.load() > before, 10000);
    QCOMPARE(api.scan(), uint8_t{0});
    const int gone = changes.load();
    bus = std::make_unique<hidbus::BusServer>(bus_path);
    QTRY_VERIFY_WITH_TIMEOUT(changes.load() > gone, 10000);
    const int back = changes.load();
    add(1);
    QTRY_VERIFY_WITH_TIMEOUT(changes.load() > back, 10000);
    QCOMPARE(api.scan(), uint8_t{1});
    api.set_change_handler(nullptr);
  }

  // After the one before: a server that ends takes its open device with it, even when the
  // next server lists a device of the same identity under the same path before any scan.
  void aDeviceWhoseServerEndedIsNotKept() {
    bus.reset();
    bus = std::make_unique<hidbus::BusServer>(bus_path);
    add(1);
    QVERIFY(scan_and_open(1));
    THIDdevice opened;
    api.info(0, &opened);
    bus.reset();
    bus = std::make_unique<hidbus::BusServer>(bus_path);
    devices.clear();
    add(1);
    QCOMPARE(api.scan(), uint8_t{1});
    THIDdevice listed;
    api.info(0, &listed);
    QCOMPARE(text_of(listed.Path), text_of(opened.Path));
    QCOMPARE(copy(listed.Handle), HID_INVALID_HANDLE);
    QCOMPARE(api.output_size(), uint8_t{0});
    QCOMPARE(api.close(), uint8_t{0});
  }
};

QTEST_GUILESS_MAIN(LibraryContract)
#include "library_contract_test.moc"

// The kernel back end: hidraw nodes, found and watched through libudev.
#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "hidlib/backend.h"
#include "hidlib/sysfs_identity.h"

namespace hidlib {

namespace {

constexpr std::size_t max_descriptor_bytes = HID_MAX_DESCRIPTOR_SIZE;

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::optional<std::string> text_of(const char* value) {
  if (!value) return std::nullopt;
  return trim_attribute(value);
}

// A file descriptor that lives as long as anyone still transfers on it.
class SharedFd {
 public:
  explicit SharedFd(int fd) : fd_(fd) {}
  ~SharedFd() { ::close(fd_); }
  SharedFd(const SharedFd&) = delete;
  SharedFd& operator=(const SharedFd&) = delete;
  int get() const { return fd_; }

 private:
  const int fd_;
};

std::vector<uint8_t> read_descriptor_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes;
  char c;
  while (bytes.size() < max_descriptor_bytes && in.get(c)) bytes.push_back(static_cast<uint8_t>(c));
  return bytes;
}

std::vector<uint8_t> read_descriptor_ioctl(int fd) {
  int size = 0;
  if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0) return {};
  hidraw_report_descriptor d{};
  d.size = static_cast<uint32_t>(std::min<std::size_t>(static_cast<std::size_t>(size), sizeof d.value));
  if (::ioctl(fd, HIDIOCGRDESC, &d) < 0) return {};
  return {d.value, d.value + d.size};
}

// An interrupt write on a thread of its own, so the caller can give up after its time limit;
// the kernel offers no way to cancel a hidraw write, so a late one finishes on that thread.
bool write_within(std::shared_ptr<SharedFd> fd, std::span<const uint8_t> report, std::chrono::milliseconds limit) {
  struct Job {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool ok = false;
  };
  auto job = std::make_shared<Job>();
  std::thread([job, fd = std::move(fd), bytes = std::vector<uint8_t>(report.begin(), report.end())] {
    const bool ok = ::write(fd->get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    std::lock_guard lock(job->mutex);
    job->done = true;
    job->ok = ok;
    job->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(job->mutex);
  return job->done_cv.wait_for(lock, limit, [&] { return job->done; }) && job->ok;
}

class HidrawDevice : public OpenDevice {
 public:
  HidrawDevice(int fd, bool read_write, bool numbered)
      : fd_(std::make_shared<SharedFd>(fd)), read_write_(read_write), numbered_(numbered) {}

  uint32_t handle() const override { return static_cast<uint32_t>(fd_->get()); }
  Waitable input_ready() const override { return Waitable(fd_->get()); }

  ReadStatus read(std::span<uint8_t> report) override {
    if (cancelled_.load() || report.size() < 2) return ReadStatus::gone;
    // hidraw gives an unnumbered report without an ID byte; the library's reports always have one.
    const std::span<uint8_t> into = numbered_ ? report : report.subspan(1);
    const ssize_t n = ::read(fd_->get(), into.data(), into.size());
    if (n > 0) {
      if (!numbered_) report[0] = 0;
      return ReadStatus::report;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return ReadStatus::gone;
    // Nothing queued: a node that hangs up has gone, so the reader does not wait on it again.
    const auto events = events_now();
    return events && (*events & hang_up) != 0 ? ReadStatus::gone : ReadStatus::nothing;
  }

  bool write(std::span<const uint8_t> report, std::chrono::milliseconds limit) override {
    if (cancelled_.load() || !read_write_) return false;
    return write_within(fd_, report, limit);
  }

  bool set_report(ReportKind kind, std::span<const uint8_t> report) override {
    if (cancelled_.load() || !read_write_) return false;
    // The kernel reads the buffer for a set request; the ioctl merely takes it writable.
    std::vector<uint8_t> buffer(report.begin(), report.end());
    const unsigned long request = kind == ReportKind::feature ? HIDIOCSFEATURE(buffer.size()) : HIDIOCSOUTPUT(buffer.size());
    if (::ioctl(fd_->get(), request, buffer.data()) >= 0) return true;
    // Kernels before 5.11 know no HIDIOCSOUTPUT; hidraw's write() then sends an output report
    // over the control pipe itself when the device has no interrupt OUT endpoint.
    return kind == ReportKind::output && errno == ENOTTY &&
           ::write(fd_->get(), buffer.data(), buffer.size()) == static_cast<ssize_t>(buffer.size());
  }

  bool get_report(ReportKind kind, std::span<uint8_t> report) override {
    if (cancelled_.load()) return false;
    const unsigned long request = kind == ReportKind::feature ? HIDIOCGFEATURE(report.size()) : HIDIOCGINPUT(report.size());
    return ::ioctl(fd_->get(), request, report.data()) >= 0;
  }

  void cancel() override { cancelled_.store(true); }

  bool present() override {
    // A query-only path descriptor cannot tell; hidraw flags a removed node with a hang-up.
    if (cancelled_.load() || !read_write_) return false;
    const auto events = events_now();
    return events && (*events & hang_up) == 0;
  }

 private:
  static constexpr short hang_up = POLLHUP | POLLERR | POLLNVAL;

  // What the node says at this moment; nullopt when it cannot be asked.
  std::optional<short> events_now() const {
    pollfd p{fd_->get(), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return std::nullopt;
    return p.revents;
  }

  std::shared_ptr<SharedFd> fd_;
  const bool read_write_;
  const bool numbered_;
  std::atomic<bool> cancelled_{false};
};

// libudev keeps process-wide state that it does not guard (the seed of its hash tables, drawn
// on first use), and the notifier thread reads the monitor while a scan enumerates on the
// caller's thread: every use of libudev is made under this one lock.
std::mutex udev_calls;

class HidrawMonitor : public ChangeMonitor {
 public:
  HidrawMonitor(UdevPtr<udev> u, UdevPtr<udev_monitor> m) : udev_(std::move(u)), monitor_(std::move(m)) {}
  ~HidrawMonitor() override {
    std::lock_guard lock(udev_calls);
    monitor_.reset();
    udev_.reset();
  }

  Waitable ready() const override { return Waitable(udev_monitor_get_fd(monitor_.get())); }

  std::optional<int> take_notifications() override {
    std::lock_guard lock(udev_calls);
    int changes = 0;
    while (UdevPtr<udev_device> d{udev_monitor_receive_device(monitor_.get())}) {
      // "change" events only report attribute changes (a battery's level, a disk's media);
      // devices come and go with the other actions.
      const char* action = udev_device_get_action(d.get());
      if (!action || std::string_view(action) != "change") ++changes;
    }
    return changes;
  }

 private:
  UdevPtr<udev> udev_;
  UdevPtr<udev_monitor> monitor_;
};

class HidrawBackend : public Backend {
 public:
  std::optional<std::vector<DeviceIdentity>> enumerate() override {
    std::lock_guard lock(udev_calls);
    UdevPtr<udev> u{udev_new()};
    if (!u) return std::nullopt;
    UdevPtr<udev_enumerate> e{udev_enumerate_new(u.get())};
    if (!e || udev_enumerate_add_match_subsystem(e.get(), "hidraw") < 0 || udev_enumerate_scan_devices(e.get()) < 0)
      return std::nullopt;
    std::vector<DeviceIdentity> found;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
      UdevPtr<udev_device> node{udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry))};
      if (!node) continue;
      if (auto identity = describe(node.get())) found.push_back(std::move(*identity));
    }
    return found;
  }

  std::unique_ptr<OpenDevice> open(const std::string& path, bool read_write, bool numbered) override {
    // Query-only access is a path descriptor: it names the device and moves no report.
    const int flags = read_write ? O_RDWR | O_NONBLOCK | O_CLOEXEC : O_PATH | O_CLOEXEC;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return nullptr;
    return std::make_unique<HidrawDevice>(fd, read_write, numbered);
  }

  std::unique_ptr<ChangeMonitor> monitor() override {
    std::lock_guard lock(udev_calls);
    UdevPtr<udev> u{udev_new()};
    if (!u) return nullptr;
    // Without a udev daemon (containers) only the kernel's own events arrive.
    const bool daemon = ::access("/run/udev/control", F_OK) == 0;
    UdevPtr<udev_monitor> m{udev_monitor_new_from_netlink(u.get(), daemon ? "udev" : "kernel")};
    if (!m || udev_monitor_enable_receiving(m.get()) < 0) return nullptr;
    return std::make_unique<HidrawMonitor>(std::move(u), std::move(m));
  }

 private:
  static std::optional<DeviceIdentity> describe(udev_device* node) {
    const char* devnode = udev_device_get_devnode(node);
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(node, "hid", nullptr);
    if (!devnode || !hid) return std::nullopt;
    SysfsFacts facts;
    facts.hid_id = text_of(udev_device_get_property_value(hid, "HID_ID"));
    facts.hid_name = text_of(udev_device_get_property_value(hid, "HID_NAME"));
    facts.hid_uniq = text_of(udev_device_get_property_value(hid, "HID_UNIQ"));
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device")) {
      facts.usb_parent = true;
      facts.usb_manufacturer = text_of(udev_device_get_sysattr_value(usb, "manufacturer"));
      facts.usb_product = text_of(udev_device_get_sysattr_value(usb, "product"));
      facts.usb_serial = text_of(udev_device_get_sysattr_value(usb, "serial"));
      facts.usb_bcd_device = text_of(udev_device_get_sysattr_value(usb, "bcdDevice"));
    }
    const auto sysfs = identity_from_sysfs(facts);
    if (!sysfs) return std::nullopt;

    DeviceIdentity d;
    d.path = devnode;
    d.vendor_id = sysfs->vendor_id;
    d.product_id = sysfs->product_id;
    d.release = sysfs->release;
    d.manufacturer = sysfs->manufacturer;
    d.product = sysfs->product;
    d.serial = sysfs->serial;
    std::vector<uint8_t> descriptor = read_descriptor_file(std::string(udev_device_get_syspath(hid)) + "/report_descriptor");
    const int fd = ::open(devnode, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    d.read_write = fd >= 0;
    if (fd >= 0) {
      if (descriptor.empty()) descriptor = read_descriptor_ioctl(fd);
      ::close(fd);
    }
    d.description = hiddesc::parse_report_descriptor(descriptor);
    if (descriptor.empty()) d.description.reset();
    return d;
  }
};

}  // namespace

std::unique_ptr<Backend> make_system_backend() { return std::make_unique<HidrawBackend>(); }

}  // namespace hidlib

/*
 * Plays the device side of a HID device over one /dev/uhid descriptor. The constructor creates the
 * device and then starts a thread that polls for kernel events, answers set and get requests and
 * appends each event to a list. Test threads send input, set the answers and wait on that list.
 * One mutex guards the list, the answers and the destroyed flag, and a condition variable
 * announces new events. The destructor unplugs the device, wakes the thread through an eventfd and
 * joins it before either descriptor is closed.
 */
#include "tests/kernel/uhid_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/kernel/sysfs.h"

namespace tm84d::kernel_test {
namespace {

// The fields are NUL-terminated text in a packed struct, so they are passed as bare pointers.
void copy_text(std::uint8_t* field, std::size_t room, const std::string& value) {
  // Longer text is cut to leave room for the NUL: a 64-byte field keeps at most 63 characters.
  const std::size_t n = std::min(value.size(), room - 1);
  std::memcpy(field, value.data(), n);
  field[n] = 0;
}

UhidEvent record_of(const uhid_event& e) {
  UhidEvent r;
  r.type = e.type;
  if (e.type == UHID_OUTPUT) {
    r.kind = e.u.output.rtype;
    // The size comes from the event, so it is capped at the length of the data array before
    // copying.
    r.data.assign(e.u.output.data, e.u.output.data + std::min<std::size_t>(e.u.output.size, UHID_DATA_MAX));
  } else if (e.type == UHID_SET_REPORT) {
    r.kind = e.u.set_report.rtype;
    r.number = e.u.set_report.rnum;
    r.data.assign(e.u.set_report.data,
                  e.u.set_report.data + std::min<std::size_t>(e.u.set_report.size, UHID_DATA_MAX));
  } else if (e.type == UHID_GET_REPORT) {
    r.kind = e.u.get_report.rtype;
    r.number = e.u.get_report.rnum;
  }
  return r;
}

}  // namespace

UhidDevice::UhidDevice(UhidSpec spec) : spec_(std::move(spec)) {
  // Checked before anything is opened, so there is nothing to release, and the memcpy into rd_data
  // below stays within its array.
  if (spec_.descriptor.size() > HID_MAX_DESCRIPTOR_SIZE) throw std::runtime_error("descriptor too long");
  fd_ = open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(std::string("cannot open /dev/uhid: ") + std::strerror(errno));
  wake_fd_ = eventfd(0, EFD_CLOEXEC);

  uhid_event create{};
  create.type = UHID_CREATE2;
  copy_text(create.u.create2.name, sizeof create.u.create2.name, spec_.name);
  copy_text(create.u.create2.phys, sizeof create.u.create2.phys, spec_.phys);
  copy_text(create.u.create2.uniq, sizeof create.u.create2.uniq, spec_.uniq);
  create.u.create2.rd_size = static_cast<std::uint16_t>(spec_.descriptor.size());
  create.u.create2.bus = 0x03;  // BUS_USB
  create.u.create2.vendor = spec_.vendor;
  create.u.create2.product = spec_.product;
  create.u.create2.version = spec_.version;
  std::memcpy(create.u.create2.rd_data, spec_.descriptor.data(), spec_.descriptor.size());
  if (wake_fd_ < 0 || !write_event(create)) {
    // The destructor does not run when a constructor throws, so the descriptors are closed here.
    if (wake_fd_ >= 0) close(wake_fd_);
    close(fd_);
    throw std::runtime_error("UHID_CREATE2 refused");
  }
  // Started last, because serve() uses both descriptors at once.
  thread_ = std::thread([this] { serve(); });
}

UhidDevice::~UhidDevice() {
  destroy();
  // The thread sleeps in poll() without a timeout, so join() would hang without this wake-up.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t woken = write(wake_fd_, &one, sizeof one);
  thread_.join();
  close(wake_fd_);
  close(fd_);
}

void UhidDevice::destroy() {
  std::lock_guard lock(mutex_);
  // Makes a second call harmless, as when a test unplugs the device and the destructor calls this
  // again.
  if (destroyed_) return;
  destroyed_ = true;
  uhid_event e{};
  e.type = UHID_DESTROY;
  write_event(e);
}

bool UhidDevice::send_input(std::span<const std::uint8_t> report) {
  if (report.size() > UHID_DATA_MAX) return false;
  uhid_event e{};
  e.type = UHID_INPUT2;
  e.u.input2.size = static_cast<std::uint16_t>(report.size());
  std::memcpy(e.u.input2.data, report.data(), report.size());
  return write_event(e);
}

void UhidDevice::set_report_answer(std::uint8_t kind, std::vector<std::uint8_t> report) {
  std::lock_guard lock(mutex_);
  answers_[kind] = std::move(report);
}

std::string UhidDevice::hidraw_node(std::chrono::milliseconds timeout) const {
  return find_hidraw("HID_PHYS=" + spec_.phys, timeout);
}

std::vector<UhidEvent> UhidDevice::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

UhidEvent UhidDevice::wait_event(std::uint32_t type, std::size_t from,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  UhidEvent found;
  // The predicate is tested before the first sleep, so an event already in the list returns at
  // once. It copies the event under the lock, because the list may grow and move its elements
  // later.
  changed_.wait_for(lock, timeout, [&] {
    for (std::size_t i = from; i < events_.size(); ++i) {
      if (events_[i].type == type) {
        found = events_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

bool UhidDevice::write_event(const uhid_event& event) {
  // uhid takes one whole event per write, so a short count is a failure.
  return write(fd_, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

void UhidDevice::serve() {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the device, so shutdown wins even when events are still waiting.
    if (fds[1].revents != 0) return;
    uhid_event e{};
    if (read(fd_, &e, sizeof e) <= 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    // Must stay ahead of the lock below, since answer() takes the same mutex for a get request. It
    // also means a host call can return before its event is in the list, so tests use wait_event()
    // for it.
    answer(e);
    std::lock_guard lock(mutex_);
    events_.push_back(record_of(e));
    changed_.notify_all();
  }
}

// The kernel waits for these answers (a get or set request blocks the host until then).
void UhidDevice::answer(const uhid_event& request) {
  uhid_event reply{};
  if (request.type == UHID_SET_REPORT) {
    reply.type = UHID_SET_REPORT_REPLY;
    // The kernel matches a reply to its waiting request by this id.
    reply.u.set_report_reply.id = request.u.set_report.id;
    reply.u.set_report_reply.err = 0;
  } else if (request.type == UHID_GET_REPORT) {
    reply.type = UHID_GET_REPORT_REPLY;
    reply.u.get_report_reply.id = request.u.get_report.id;
    std::lock_guard lock(mutex_);
    const auto answer = answers_.find(request.u.get_report.rtype);
    if (answer == answers_.end()) {
      // No answer set for this kind: the error makes the host's request fail instead of leaving it
      // to wait.
      reply.u.get_report_reply.err = EIO;
    } else {
      const std::size_t n = std::min<std::size_t>(answer->second.size(), UHID_DATA_MAX);
      reply.u.get_report_reply.size = static_cast<std::uint16_t>(n);
      std::memcpy(reply.u.get_report_reply.data, answer->second.data(), n);
    }
  } else {
    // Other events, such as output reports, expect no reply.
    return;
  }
  write_event(reply);
}

}  // namespace tm84d::kernel_test

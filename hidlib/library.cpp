#include "hidlib/library.h"

#include <cstring>
#include <utility>

namespace hidlib {

OpenDevice::~OpenDevice() = default;
ChangeMonitor::~ChangeMonitor() = default;
Backend::~Backend() = default;

namespace {

// How long the reader is given to end at unload.
constexpr std::chrono::seconds unload_grace{1};
// HIDwriteDevice waits this long for an interrupt write to complete.
constexpr std::chrono::milliseconds write_limit{200};
constexpr std::size_t report_bytes = sizeof(THIDreport);

uint16_t byte_length(const THIDdevice& r, ReportKind kind) {
  switch (kind) {
    case ReportKind::input: return r.InputReportByteLength;
    case ReportKind::output: return r.OutputReportByteLength;
    case ReportKind::feature: return r.FeatureReportByteLength;
  }
  return 0;
}

uint8_t count_of(const THIDdevice& r, ReportKind kind, uint8_t report_id) {
  switch (kind) {
    case ReportKind::input: return data_count(r.InputItems, r.InputReportByteLength, report_id);
    case ReportKind::output: return data_count(r.OutputItems, r.OutputReportByteLength, report_id);
    case ReportKind::feature: return data_count(r.FeatureItems, r.FeatureReportByteLength, report_id);
  }
  return 0;
}

// The sizes a caller learns are the byte lengths' low 8 bits, and it sizes its buffer by them:
// a report longer than that would be read from, or written to, beyond that buffer.
bool fits_published_size(uint16_t length) { return length <= UINT8_MAX; }

}  // namespace

Library::Library(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {
  for (Entry& e : list_) reset_record(e.record);
  reader_.start([this] { reader_loop(); });
}

Library::~Library() {
  std::lock_guard lock(mutex_);
  for (Entry& e : list_) close_entry(e);
}

bool Library::stop_reader() { return reader_.stop([this] { wake_reader(); }, unload_grace); }

void Library::wake_reader() { wake_.raise(); }

const Library::Entry* Library::current_entry() const {
  return current_ < 0 ? nullptr : &list_[static_cast<std::size_t>(current_)];
}

std::optional<Library::Transfer> Library::current_transfer() const {
  std::lock_guard lock(mutex_);
  const Entry* e = current_entry();
  if (!e || !e->device) return std::nullopt;
  return Transfer{e->device, e->record};
}

void Library::close_entry(Entry& entry) {
  if (entry.device) {
    entry.device->cancel();  // a transfer still holding the device fails now instead of later
    entry.device.reset();
  }
  entry.record.Handle = HID_INVALID_HANDLE;
}

uint8_t Library::scan() {
  std::lock_guard scanning(scan_mutex_);
  // The system is asked outside the lock: the reader keeps serving the open device meanwhile.
  // Nothing listed when the system cannot be asked: the open device is then closed as well.
  const std::vector<DeviceIdentity> found = backend_->enumerate().value_or(std::vector<DeviceIdentity>{});
  std::lock_guard lock(mutex_);
  Entry open = take_open_entry();
  for (Entry& e : list_) {
    close_entry(e);
    reset_record(e.record);
    e.numbered = false;
  }
  current_ = -1;
  ++generation_;
  wake_reader();
  std::size_t count = 0;
  for (const DeviceIdentity& identity : found) {
    if (identity.vendor_id == 0 || identity.product_id == 0) continue;
    if (count == HID_MAX_DEVICES) break;
    Entry& e = list_[count];
    e.record = make_record(identity);
    e.numbered = identity.description && identity.description->numbered;
    if (open.device && std::memcmp(&e.record, &open.record, sizeof e.record) == 0) keep_open(open, e, count);
    ++count;
  }
  close_entry(open);  // gone, or listed otherwise: closed as the rest
  return static_cast<uint8_t>(count);
}

Library::Entry Library::take_open_entry() {
  Entry open;
  if (current_ < 0) return open;
  Entry& e = list_[static_cast<std::size_t>(current_)];
  if (!e.device || !e.device->present()) return open;
  open = std::exchange(e, Entry{});
  open.record.Handle = HID_INVALID_HANDLE;  // as the fresh record of the same device has it
  return open;
}

void Library::keep_open(Entry& open, Entry& listed, std::size_t index) {
  // The current device is listed again as it was: it stays open and current at its new place,
  // so its traffic goes on. Any other device would have to be opened anew.
  listed.device = std::move(open.device);
  listed.record.Handle = listed.device->handle();
  current_ = static_cast<int>(index);
}

void Library::device_info(uint8_t index, THIDdevice* out) const {
  if (index >= HID_MAX_DEVICES || !out) return;
  std::lock_guard lock(mutex_);
  std::memcpy(out, &list_[index].record, sizeof *out);
}

bool Library::open(uint8_t index) {
  std::lock_guard lock(mutex_);
  ++generation_;
  wake_reader();
  if (index >= HID_MAX_DEVICES) {
    current_ = -1;
    return false;
  }
  Entry& e = list_[index];
  if (!e.device && e.record.VendorID != 0) {
    // The path is stored with its NUL, as the record's layout asks.
    const std::string path(e.record.Path.text, e.record.Path.length > 0 ? e.record.Path.length - 1u : 0u);
    e.device = backend_->open(path, e.record.ReadWrite != 0, e.numbered);
  }
  if (!e.device) {
    e.record.Handle = HID_INVALID_HANDLE;
    current_ = -1;
    return false;
  }
  e.record.Handle = e.device->handle();
  current_ = index;
  return true;
}

bool Library::close() {
  std::lock_guard lock(mutex_);
  if (current_ < 0) return false;
  close_entry(list_[static_cast<std::size_t>(current_)]);
  current_ = -1;
  ++generation_;
  wake_reader();
  return true;
}

uint8_t Library::write(const THIDreport& report) {
  const auto t = current_transfer();
  if (!t || !t->record.ReadWrite) return 0;
  const uint16_t length = t->record.OutputReportByteLength;
  if (length == 0 || length > report_bytes) return 0;  // a longer report does not fit THIDreport
  if (!t->device->write({report.bytes, length}, write_limit)) return 0;
  return count_of(t->record, ReportKind::output, report.bytes[0]);
}

ReadStatus Library::read_current(THIDreport& report, uint8_t& count) {
  const Entry* e = current_entry();
  if (!e || !e->device) return ReadStatus::nothing;
  THIDreport local{};
  const uint16_t length = e->record.InputReportByteLength;
  const std::size_t take = length == 0 || length > report_bytes ? report_bytes : length;
  const ReadStatus status = e->device->read({local.bytes, take});
  if (status == ReadStatus::report) {
    report = local;
    count = count_of(e->record, ReportKind::input, report.bytes[0]);
  }
  return status;
}

uint8_t Library::read(THIDreport* report) {
  if (!report) return 0;
  std::lock_guard lock(mutex_);
  uint8_t count = 0;
  return read_current(*report, count) == ReadStatus::report ? count : 0;
}

uint8_t Library::report_size(ReportKind kind) const {
  std::lock_guard lock(mutex_);
  const Entry* e = current_entry();
  return e ? static_cast<uint8_t>(byte_length(e->record, kind)) : 0;
}

uint8_t Library::report_count(ReportKind kind, uint8_t report_id) const {
  std::lock_guard lock(mutex_);
  const Entry* e = current_entry();
  return e ? count_of(e->record, kind, report_id) : 0;
}

uint8_t Library::set_report(ReportKind kind, const void* buffer) {
  const auto t = current_transfer();
  if (!t || !buffer) return 0;
  const uint16_t length = byte_length(t->record, kind);
  if (!fits_published_size(length)) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (length == 0 || !t->device->set_report(kind, {bytes, length})) return 0;
  return count_of(t->record, kind, bytes[0]);
}

uint8_t Library::get_report(ReportKind kind, void* buffer) {
  const auto t = current_transfer();
  if (!t || !buffer) return 0;
  const uint16_t length = byte_length(t->record, kind);
  if (!fits_published_size(length)) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (length == 0 || !t->device->get_report(kind, {bytes, length})) return 0;
  return count_of(t->record, kind, bytes[0]);
}

void Library::set_input_handler(THIDeventHandler handler) {
  input_handler_.store(handler);
  wake_reader();
}

void Library::set_change_handler(TUSBeventHandler handler) { change_handler_.store(handler); }

}  // namespace hidlib

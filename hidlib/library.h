#pragma once
// The library's module state and the algorithms behind its entry points: the device list, the
// current device, the handler slots and the reader thread. One instance per process, made at
// load (exports.cpp).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "hidlib/backend.h"
#include "hidlib/own_thread.h"
#include "hidlib/wait.h"

namespace hidlib {

class Library {
 public:
  explicit Library(std::unique_ptr<Backend> backend);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  uint8_t scan();
  void device_info(uint8_t index, THIDdevice* out) const;
  bool open(uint8_t index);
  bool close();
  uint8_t write(const THIDreport& report);
  uint8_t read(THIDreport* report);
  uint8_t report_size(ReportKind kind) const;
  uint8_t report_count(ReportKind kind, uint8_t report_id) const;
  uint8_t set_report(ReportKind kind, const void* buffer);
  uint8_t get_report(ReportKind kind, void* buffer);
  void set_input_handler(THIDeventHandler handler);
  void set_change_handler(TUSBeventHandler handler);
  TUSBeventHandler change_handler() const { return change_handler_.load(); }

  Backend& backend() { return *backend_; }

  // Asks the reader thread to end and waits a while for it. False when it did not end in time
  // (it is inside the application's handler): the library must then stay in memory.
  bool stop_reader();

 private:
  struct Entry {
    THIDdevice record;
    bool numbered = false;
    std::shared_ptr<OpenDevice> device;  // set while the record's Handle is valid
  };
  // What a transfer needs, taken under the lock so the transfer itself can run without it.
  struct Transfer {
    std::shared_ptr<OpenDevice> device;
    THIDdevice record;
  };

  const Entry* current_entry() const;  // needs mutex_
  Entry take_open_entry();                                         // needs mutex_
  void keep_open(Entry& open, Entry& listed, std::size_t index);  // needs mutex_
  std::optional<Transfer> current_transfer() const;
  void close_entry(Entry& entry);  // needs mutex_
  void wake_reader();
  ReadStatus read_current(THIDreport& report, uint8_t& count);  // needs mutex_

  void reader_loop();
  void reader_pass(uint64_t& gone_generation);

  std::unique_ptr<Backend> backend_;
  mutable std::mutex mutex_;  // the list, the current index, the generation
  std::mutex scan_mutex_;     // one scan at a time
  std::array<Entry, HID_MAX_DEVICES> list_{};
  int current_ = -1;
  uint64_t generation_ = 0;  // changes whenever the current device may have changed

  std::atomic<THIDeventHandler> input_handler_{nullptr};
  std::atomic<TUSBeventHandler> change_handler_{nullptr};

  Event wake_;  // raised by whoever changes what the reader serves
  OwnThread reader_;
};

}  // namespace hidlib

#pragma once
// Device-change notification: a thread of the library's own (TUSBhandler) waits on the back
// end's change source and calls the application's handler once per notification.
//
// The handler runs on that thread, one call at a time, never on the caller's threads: the
// thread that loaded the library runs whatever event loop its program chose, which a library
// of the C++ library, the kernel and libudev alone cannot enter; the program hands the call to
// its own loop. A change source that ends (a bus server that stops) is sought again at once,
// and one that is missing every second; its end and its return count as one change each.
#include <chrono>
#include <memory>

#include "hidlib/library.h"
#include "hidlib/own_thread.h"
#include "hidlib/wait.h"

namespace hidlib {

class ChangeNotifier {
 public:
  // Asks for the change source at once, so no change made after load passes unseen, and
  // starts the thread.
  explicit ChangeNotifier(Library& library);
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  // Asks the thread to end and waits a while for it. False when it did not end in time (it is
  // inside the application's handler): the notifier and the library must then stay in memory.
  bool stop();

 private:
  void run(std::shared_ptr<ChangeMonitor> monitor);
  bool watch(ChangeMonitor& monitor);
  void deliver(int notifications) const;

  // How often a missing change source is sought again.
  static constexpr std::chrono::seconds retry_interval{1};

  Library& library_;
  Event stop_event_;
  OwnThread thread_;
};

}  // namespace hidlib

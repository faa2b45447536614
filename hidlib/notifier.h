#pragma once
// Device-change notification: a socket notifier on the loading thread's Qt event loop over the
// back end's change source, calling the application's handler once per notification.
//
// Rule: the notifier is made on the thread that loaded the library, once a QCoreApplication
// exists and lives on that thread — at load when it exists already, otherwise at the first
// scan or handler registration made on that thread after it exists. A loader without a
// QCoreApplication gets no notifications. When the change source is missing or ends (a bus
// server that stops), it is sought again every second; its return counts as one change.
#include <QPointer>
#include <QSocketNotifier>
#include <thread>

#include "hidlib/library.h"

namespace hidlib {

class ChangeNotifier {
 public:
  explicit ChangeNotifier(Library& library);
  ~ChangeNotifier();
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  // Makes the notifier if the rule above allows it and there is none; safe from any thread.
  void ensure();

 private:
  void deliver(int notifications) const;

  // How often a missing change source is sought again.
  static constexpr int retry_interval = 1000;

  Library& library_;
  const std::thread::id loading_thread_;
  QPointer<QSocketNotifier> notifier_;  // owned by the application object, so it dies with it
  bool retry_pending_ = false;           // loading thread only, as everything below
  bool source_lost_ = false;
};

}  // namespace hidlib

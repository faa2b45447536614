/*
 * Turns readability of the stop pipe into callbacks from the Qt event loop.
 */
#include "eventloop/stop_listener.h"

#include <QSocketNotifier>

#include "base/stop_requests.h"

namespace tm84d {

StopListener::StopListener(std::function<void(int count)> on_request) : on_request_(std::move(on_request)) {
  if (stop_request_fd() < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(stop_request_fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    // Drained before the count is read: a request in between makes the pipe readable again.
    drain_stop_request_fd();
    on_request_(stop_requests());
  });
}

StopListener::~StopListener() = default;

}  // namespace tm84d

#pragma once
// Stop requests (base/stop_requests.h) told to a Qt event loop.
#include <functional>
#include <memory>

class QSocketNotifier;

namespace tm84d {

// Calls `on_request(count)` on the thread that made it, from its Qt event loop, once for each
// request (a burst may come as one call with the latest count). Made after
// install_stop_requests(), and without effect if that failed; one listener at a time, as a
// listener takes the pipe's bytes.
class StopListener {
 public:
  explicit StopListener(std::function<void(int count)> on_request);
  ~StopListener();
  StopListener(const StopListener&) = delete;
  StopListener& operator=(const StopListener&) = delete;

 private:
  std::function<void(int)> on_request_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tm84d

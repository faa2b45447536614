#include "hidlib/notifier.h"

#include <array>
#include <utility>

#include "hidlib/priority.h"

namespace hidlib {

namespace {

// How long the notifier is given to end at unload.
constexpr std::chrono::seconds unload_grace{1};
// How long it rests before it waits again when the wait itself has failed.
constexpr std::chrono::milliseconds wait_retry_pause{100};

}  // namespace

ChangeNotifier::ChangeNotifier(Library& library) : library_(library) {
  std::shared_ptr<ChangeMonitor> first = library_.backend().monitor();
  thread_.start([this, first] { run(first); });
}

bool ChangeNotifier::stop() { return thread_.stop([this] { stop_event_.raise(); }, unload_grace); }

void ChangeNotifier::run(std::shared_ptr<ChangeMonitor> monitor) {
  name_this_thread("TUSBhandler");
  bool source_lost = false;
  while (!thread_.stopping()) {
    if (!monitor) {
      // The source may come (back) later, as a bus server that restarts does.
      const std::array stop{stop_event_.waitable()};
      wait_any(stop, retry_interval);
      monitor = library_.backend().monitor();
      continue;
    }
    // What is there now may differ from what was there before the source ended.
    if (std::exchange(source_lost, false)) deliver(1);
    if (watch(*monitor)) return;
    // The source has ended (a bus server that went away took its devices with it): that is
    // one change, and a new source is sought at once.
    monitor.reset();
    source_lost = true;
    deliver(1);
    monitor = library_.backend().monitor();
  }
}

// Delivers the source's notifications until the source ends (false) or the notifier is
// told to stop (true).
bool ChangeNotifier::watch(ChangeMonitor& monitor) {
  const std::array what{stop_event_.waitable(), monitor.ready()};
  while (!thread_.stopping()) {
    const WaitResult woken = wait_any(what, std::nullopt);
    if (woken.status != WaitStatus::ready) {
      std::this_thread::sleep_for(wait_retry_pause);
      continue;
    }
    if (woken.index == 0) continue;
    const auto notifications = monitor.take_notifications();
    if (!notifications) return false;
    deliver(*notifications);
  }
  return true;
}

void ChangeNotifier::deliver(int notifications) const {
  // The slot is read again before every call: a handler may replace or empty it.
  for (int i = 0; i < notifications; ++i)
    if (TUSBeventHandler handler = library_.change_handler()) handler();
}

}  // namespace hidlib

#include "hidlib/notifier.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <utility>

namespace hidlib {

ChangeNotifier::ChangeNotifier(Library& library)
    : library_(library), loading_thread_(std::this_thread::get_id()) {}

ChangeNotifier::~ChangeNotifier() {
  if (notifier_ && notifier_->thread() == QThread::currentThread()) delete notifier_.data();
}

void ChangeNotifier::ensure() {
  // Everything but the loading thread leaves at once: the state below is that thread's alone.
  if (std::this_thread::get_id() != loading_thread_) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (notifier_ || !app || app->thread() != QThread::currentThread()) return;
  std::shared_ptr<ChangeMonitor> monitor = library_.backend().monitor();
  if (!monitor) {
    // The source may come (back) later, as a bus server that restarts does: try again soon.
    if (!retry_pending_) {
      retry_pending_ = true;
      QTimer::singleShot(retry_interval, app, [this] {
        retry_pending_ = false;
        ensure();
      });
    }
    return;
  }
  auto* notifier = new QSocketNotifier(monitor->fd(), QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, monitor, notifier] {
    const auto notifications = monitor->take_notifications();
    if (!notifications) {
      // The source has ended (a bus server that went away took its devices with it): that is
      // one change, and a new source is sought at once.
      notifier->setEnabled(false);
      notifier->deleteLater();
      notifier_ = nullptr;
      source_lost_ = true;
      deliver(1);
      ensure();
      return;
    }
    deliver(*notifications);
  });
  notifier_ = notifier;
  if (std::exchange(source_lost_, false)) deliver(1);  // what is there now may differ from before
}

void ChangeNotifier::deliver(int notifications) const {
  // The slot is read again before every call: a handler may replace or empty it.
  for (int i = 0; i < notifications; ++i)
    if (TUSBeventHandler handler = library_.change_handler()) handler();
}

}  // namespace hidlib

#pragma once
// A LinkUi for tests: records what the link asks of the windows and lets a test step in when
// a refresh or a message arrives.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "link/link_ui.h"

namespace tm84d::test {

class RecordingUi : public LinkUi {
 public:
  void set_controls_enabled(bool enabled) override {
    note();
    controls = enabled;
    controls_history.push_back(enabled);
  }
  void show_identity(const DeviceIdentity& id) override {
    note();
    identity = id;
    ++searches;
  }
  void panel_opened(PanelState state) override {
    note();
    if (state == PanelState::firmware) indicator_open = true;
    update_buttons = state == PanelState::boot_loader;
  }
  void refresh() override {
    note();
    // A copy, so a hook may replace itself while it runs.
    if (auto hook = on_refresh) hook();
    ++refreshes;
  }
  void show_message(LinkMessage message) override {
    note();
    messages.push_back(message);
    if (auto hook = on_message) hook(message);
  }

  bool controls = false;
  int searches = 0;  // every search ends by showing the identity it found, or none
  std::vector<bool> controls_history;
  DeviceIdentity identity;
  bool indicator_open = false;
  std::optional<bool> update_buttons;
  int refreshes = 0;
  std::vector<LinkMessage> messages;
  std::function<void()> on_refresh;
  std::function<void(LinkMessage)> on_message;
  // Set when any call came on a thread other than the application's.
  std::atomic<bool> off_ui_thread{false};

 private:
  void note() {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) off_ui_thread = true;
  }
};

// Polls `done` without running the event loop: for waits that must not run hand-overs.
inline bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.hasExpired(timeout.count())) return false;
    QThread::msleep(1);
  }
  return true;
}

}  // namespace tm84d::test

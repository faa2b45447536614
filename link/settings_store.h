#pragma once
// The one settings record of the run, shared by the UI thread, the link worker and the
// library's reader thread: every copy in or out is whole, under a lock.
#include <functional>
#include <mutex>

#include "settings/tsettings.h"

namespace tm84d {

class SettingsStore {
 public:
  Tsettings load() const {
    std::lock_guard lock(mutex_);
    return record_;
  }
  void store(const Tsettings& record) {
    std::lock_guard lock(mutex_);
    record_ = record;
  }
  // Read-modify-write as one step, so an edit never mixes with a reply copied in meanwhile.
  void update(const std::function<void(Tsettings&)>& edit) {
    std::lock_guard lock(mutex_);
    edit(record_);
  }

 private:
  mutable std::mutex mutex_;
  Tsettings record_{};
};

}  // namespace tm84d

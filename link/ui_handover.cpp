#include "link/ui_handover.h"

#include <QMetaObject>

#include <algorithm>

namespace tm84d {

UiHandover::UiHandover() = default;

UiHandover::~UiHandover() { cancel(); }

bool UiHandover::run(From from, std::function<void()> task) {
  auto job = std::make_shared<Job>(Job{from, std::move(task)});
  std::unique_lock lock(mutex_);
  if (cancelled_) return false;
  jobs_.push_back(job);
  QMetaObject::invokeMethod(&ui_context_, [this] { run_posted(true); }, Qt::QueuedConnection);
  finished_.wait(lock, [&] { return job->done || cancelled_; });
  return job->done;
}

std::shared_ptr<UiHandover::Job> UiHandover::take(bool reader_too) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(jobs_.begin(), jobs_.end(),
                               [&](const auto& job) { return reader_too || job->from == From::worker; });
  if (it == jobs_.end()) return nullptr;
  auto job = *it;
  jobs_.erase(it);
  return job;
}

void UiHandover::run_posted(bool reader_too) {
  // A task may open a nested event loop (a message box) that comes back here; each job is
  // taken off the queue before it runs, so none runs twice.
  while (auto job = take(reader_too)) {
    struct MarkDone {
      UiHandover& handover;
      Job& job;
      ~MarkDone() {
        {
          std::lock_guard lock(handover.mutex_);
          job.done = true;
        }
        handover.finished_.notify_all();
      }
    } mark_done{*this, *job};
    job->task();
  }
}

void UiHandover::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    jobs_.clear();
  }
  finished_.notify_all();
}

}  // namespace tm84d

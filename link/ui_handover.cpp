#include "link/ui_handover.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace tm84d {
namespace {

int make_wake_fd() {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot create the link's wake-up descriptor");
  return fd;
}

}  // namespace

UiHandover::UiHandover() : wake_fd_(make_wake_fd()), wake_notifier_(wake_fd_, QSocketNotifier::Read) {
  QObject::connect(&wake_notifier_, &QSocketNotifier::activated, &wake_notifier_, [this] { on_posted(); });
}

UiHandover::~UiHandover() {
  cancel();
  wake_notifier_.setEnabled(false);
  ::close(wake_fd_);
}

void UiHandover::on_posted() {
  std::uint64_t count = 0;
  // Emptied before the tasks run, so a post made while they run wakes the loop again.
  [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof count);
  run_posted(true);
}

bool UiHandover::run(From from, std::function<void()> task) {
  auto job = std::make_shared<Job>(Job{from, std::move(task)});
  std::unique_lock lock(mutex_);
  if (cancelled_) return false;
  job->number = ++posted_;
  jobs_.push_back(job);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t put = ::write(wake_fd_, &one, sizeof one);
  finished_.wait(lock, [&] { return job->done || cancelled_; });
  return job->done;
}

std::shared_ptr<UiHandover::Job> UiHandover::take(bool reader_too, std::uint64_t up_to) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& job) {
    return job->number <= up_to && (reader_too || job->from == From::worker);
  });
  if (it == jobs_.end()) return nullptr;
  auto job = *it;
  jobs_.erase(it);
  return job;
}

void UiHandover::run_posted(bool reader_too) {
  // A task may open a nested event loop (a message box) that comes back here; each job is
  // taken off the queue before it runs, so none runs twice.
  std::uint64_t up_to = 0;
  {
    std::lock_guard lock(mutex_);
    up_to = posted_;
  }
  while (auto job = take(reader_too, up_to)) {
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

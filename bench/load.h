#pragma once
// The load the benchmarks are run under: two processes that spin without pause, one per core of
// a two-core machine, started and stopped by the benchmark itself; and the machine's load
// average, written next to every figure.
#include <pthread.h>
#include <sched.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace tm84d::bench {

class BusyLoops {
 public:
  explicit BusyLoops(int count = 2) {
    for (int i = 0; i < count; ++i) {
      const pid_t child = ::fork();
      if (child == 0) {
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
      }
      if (child > 0) children_.push_back(child);
    }
  }
  ~BusyLoops() {
    for (const pid_t child : children_) ::kill(child, SIGKILL);
    for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

  int running() const { return static_cast<int>(children_.size()); }

 private:
  std::vector<pid_t> children_;
};

// While it lives, the calling thread and the threads it starts run at the real-time class, where
// the system grants it (they inherit the class from the thread that starts them). For the
// simulated panel, which stands for the bus and the panel's hardware: no load on the computer
// slows those down, so the busy loops must slow only the program measured.
class RealTimeThreads {
 public:
  RealTimeThreads() {
    pthread_getschedparam(pthread_self(), &policy_, &param_);
    sched_param rt{};
    rt.sched_priority = sched_get_priority_min(SCHED_FIFO);
    granted_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt) == 0;
  }
  ~RealTimeThreads() {
    if (granted_) pthread_setschedparam(pthread_self(), policy_, &param_);
  }
  RealTimeThreads(const RealTimeThreads&) = delete;
  RealTimeThreads& operator=(const RealTimeThreads&) = delete;

  bool granted() const { return granted_; }

 private:
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  bool granted_ = false;
};

// The 1-minute load average, or -1 when it cannot be read.
inline double load_average() {
  std::ifstream file("/proc/loadavg");
  double one_minute = -1;
  file >> one_minute;
  return one_minute;
}

}  // namespace tm84d::bench

/*
 * Records timestamped points in a preallocated array and writes them out as text when the process
 * ends. The first mark creates the one recorder, which reads the environment then and stays on or
 * off for good. Marking threads share only an atomic index.
 */
#include "base/trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tm84d::trace {
namespace {

// Indexed by the value of Point, so the order here must follow the enum's.
constexpr const char* names[] = {"placed", "taken", "report_call",  "report_back", "freed",
                                 "woke",   "wire_arrived", "wire_taken", "wire_acked",
                                 "run_start", "run_end"};
// Enough for a few of the largest updates.
constexpr std::size_t capacity = std::size_t{1} << 20;

struct Entry {
  std::int64_t ns;
  Point point;
};

class Recorder {
 public:
  Recorder() {
    const char* path = std::getenv("TM84D_TRACE");
    if (path == nullptr || *path == '\0') return;
    path_ = path;
    // Sized once up front: growing the vector later would move entries while other threads write
    // them. An empty vector is what on() takes as off.
    entries_.resize(capacity);
  }
  // Written when the process ends, after the threads that mark have stopped.
  ~Recorder() {
    if (path_.empty()) return;
    std::FILE* file = std::fopen(path_.c_str(), "w");
    if (file == nullptr) return;
    const std::size_t count = std::min(next_.load(), capacity);
    for (std::size_t i = 0; i < count; ++i) {
      std::fprintf(file, "%lld %s\n", static_cast<long long>(entries_[i].ns),
                   names[static_cast<int>(entries_[i].point)]);
    }
    std::fclose(file);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool on() const { return !entries_.empty(); }
  void mark(Point point, std::chrono::steady_clock::time_point time) {
    // Each call gets an index of its own, so threads need no lock to store their entries. The
    // counter runs on past `capacity` while further points are dropped, hence the min() in the
    // destructor.
    const std::size_t at = next_.fetch_add(1, std::memory_order_relaxed);
    if (at >= capacity) return;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
    entries_[at] = {since.count(), point};
  }

 private:
  std::string path_;
  std::vector<Entry> entries_;
  std::atomic<std::size_t> next_{0};
};

Recorder& recorder() {
  static Recorder instance;
  return instance;
}

}  // namespace

void mark(Point point) {
  Recorder& r = recorder();
  if (r.on()) r.mark(point, std::chrono::steady_clock::now());
}

void mark(Point point, std::chrono::steady_clock::time_point at) {
  Recorder& r = recorder();
  if (r.on()) r.mark(point, at);
}

}  // namespace tm84d::trace

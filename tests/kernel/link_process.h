#pragma once
// A process of its own with a device link, for tests where several processes meet at one
// panel: this test program started again with link_process_flag, driven by lines on its
// standard input and telling what its link does in lines on its standard output.
//
// It says "ready" once its link runs, "open normal" or "open boot" at every opening of the
// panel, "held-by PROGRAM PID USER" or "problem: WHY" when it first finds the panel held, and
// "state open=0|1 seen=NAME held-by=PID" whenever one of these changes (NAME is the product
// its last search saw, PID who held that panel then, 0 for no one). It takes "boot" (sends
// cmd_boot, says "sent boot" and stops itself with SIGSTOP before it handles anything else),
// "close" (sends cmd_close) and "quit".
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tm84d::kernel_test {

inline constexpr const char* link_process_flag = "--link-process";

// The started process's side: runs its link until "quit" or the end of its input.
int run_link_process(int argc, char** argv);

class LinkProcess {
 public:
  // Starts the process; throws std::runtime_error when it cannot be started.
  LinkProcess();
  ~LinkProcess();  // kills it if it still runs
  LinkProcess(const LinkProcess&) = delete;
  LinkProcess& operator=(const LinkProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool tell(const std::string& command);
  // Waits for the first line not yet waited for that is `wanted`, and passes every line
  // before it; false when the process said none within `timeout` or stopped talking.
  bool wait_for(const std::string& wanted, std::chrono::milliseconds timeout);
  bool wait_for(const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds timeout);
  // Every line it said so far.
  const std::vector<std::string>& said();
  void signal(int number);
  // Waits until the process has stopped itself (SIGSTOP); false when it ended or `timeout` passed.
  bool wait_stopped(std::chrono::milliseconds timeout);
  // Waits until it has ended; its wait status, or nothing after `timeout`.
  std::optional<int> wait_ended(std::chrono::milliseconds timeout);

 private:
  bool read_some(int wait_ms);

  pid_t pid_ = -1;
  int input_ = -1;   // its standard input
  int output_ = -1;  // its standard output
  std::optional<int> end_status_;  // its wait status once it has ended
  std::string partial_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;  // the first line not yet waited for
};

}  // namespace tm84d::kernel_test

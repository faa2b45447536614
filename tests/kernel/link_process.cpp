/*
 * Starts this same program as a child joined by two pipes and follows it through the lines it
 * prints. Commands go out through tell; read_some gathers the output into lines_, which wait_for
 * works through in order and said returns whole. The kernel hands out the status of an ended child
 * only once, so wait_stopped and wait_ended both keep it in end_status_, which later calls and the
 * destructor consult.
 */
#include "tests/kernel/link_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/kernel/sysfs.h"

extern char** environ;

namespace tm84d::kernel_test {
namespace {

std::string self_path() {
  char self[512] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) throw std::runtime_error("no /proc/self/exe");
  return self;
}

}  // namespace

LinkProcess::LinkProcess() {
  int to_child[2];
  int from_child[2];
  // Close-on-exec, so that no other process started meanwhile keeps this one's input open.
  if (::pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    throw std::runtime_error("no pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not inherit close-on-exec, so the child keeps its standard input
  // and output while the original pipe ends vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  std::string path = self_path();
  std::string flag = link_process_flag;
  char* argv[] = {path.data(), flag.data(), nullptr};
  const int error = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  input_ = to_child[1];
  output_ = from_child[0];
  if (error != 0) {
    end_status_ = -1;
    throw std::runtime_error("cannot start " + path);
  }
}

LinkProcess::~LinkProcess() {
  // Once the status has been collected the pid may belong to another process, so only a child not
  // yet reaped is killed. SIGKILL also ends one that is stopped.
  if (!end_status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ::close(input_);
  ::close(output_);
}

bool LinkProcess::tell(const std::string& command) {
  const std::string line = command + "\n";
  return ::write(input_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

bool LinkProcess::wait_for(const std::string& wanted, std::chrono::milliseconds timeout) {
  return wait_for([&](const std::string& line) { return line == wanted; }, timeout);
}

// Lines already read are tried before the clock is looked at. next_ moves past each line tried, so
// a later call never sees a skipped line again.
bool LinkProcess::wait_for(const std::function<bool(const std::string&)>& wanted,
                           std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (next_ < lines_.size()) {
      if (wanted(lines_[next_++])) return true;
    }
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
  }
}

// Drains what is waiting without blocking and leaves next_ alone, so wait_for can still find these
// lines.
const std::vector<std::string>& LinkProcess::said() {
  while (read_some(0)) {
  }
  return lines_;
}

// Reads what the process has said within `wait_ms`; false when it said nothing more.
bool LinkProcess::read_some(int wait_ms) {
  pollfd ready{output_, POLLIN, 0};
  if (::poll(&ready, 1, wait_ms) <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(output_, buffer, sizeof buffer);
  // End of output counts as nothing more, which makes wait_for give up before its timeout.
  if (n <= 0) return false;
  partial_.append(buffer, static_cast<std::size_t>(n));
  // A read may end in mid-line: "rea" followed by "dy\nst" yields the line "ready" and leaves "st"
  // in partial_ for the next read.
  for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
    lines_.push_back(partial_.substr(0, end));
    partial_.erase(0, end + 1);
  }
  return true;
}

void LinkProcess::signal(int number) { ::kill(pid_, number); }

bool LinkProcess::wait_stopped(std::chrono::milliseconds timeout) {
  bool stopped = false;
  wait_until([&] {
    int status = 0;
    const pid_t seen = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
    // WUNTRACED adds stops to what waitpid reports, but an end can arrive here too and is then
    // reaped, so its status must be kept for wait_ended.
    if (seen == pid_ && !WIFSTOPPED(status)) end_status_ = status;
    stopped = seen == pid_ && WIFSTOPPED(status);
    return stopped || end_status_.has_value();
  }, timeout);
  return stopped;
}

// A status collected earlier is returned at once, without another waitpid.
std::optional<int> LinkProcess::wait_ended(std::chrono::milliseconds timeout) {
  wait_until([&] {
    int status = 0;
    if (!end_status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      end_status_ = status;
    }
    return end_status_.has_value();
  }, timeout);
  return end_status_;
}

}  // namespace tm84d::kernel_test

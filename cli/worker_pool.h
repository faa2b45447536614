#pragma once
// The worker processes of the commands that run one per panel (flash and apply on several
// panels, the station): the HID library holds one current device per loaded copy, so every
// panel gets this program again, whose JSON Lines events are read here.
//
// Each worker runs in a process group of its own, so that a Ctrl-C on the terminal reaches this
// process alone, which passes it on: at a first request each worker finishes the panel it is
// writing and starts nothing; at a second it abandons the panel and says where it left it. No
// worker is killed. A worker ends with this process (a first request when it ends), and makes
// its folders inside one folder of the pool's, which goes with the pool.
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/worker_account.h"

class QProcess;

namespace tm84d::cli {

// The folder a worker process makes its own folder in (set by its parent).
inline constexpr char worker_dir_variable[] = "TM84D_CLI_WORKER_DIR";

// The arguments every worker starts with: `command` for the panel at `path` alone, its events as
// JSON Lines, and the tool's timeout; the command's own choices follow them.
QStringList common_worker_arguments(const std::string& command, const std::string& path,
                                    std::chrono::milliseconds timeout);

// How a worker's process ended.
struct WorkerEnd {
  enum class How { exited, killed, not_started };
  How how = How::exited;
  int status = 0;     // exited: its exit status
  std::string error;  // not_started: why
};

class WorkerPool {
 public:
  struct Handlers {
    // Each event of the worker's, once its track has taken it; `line` as the worker wrote it.
    std::function<void(std::size_t worker, const PanelEvent& event, const std::string& line)> event;
    // Any other line on its standard output.
    std::function<void(std::size_t worker, const std::string& line)> other_line;
    // Each line on its standard error.
    std::function<void(std::size_t worker, const std::string& line)> message;
    // After its last output; running() no longer counts it.
    std::function<void(std::size_t worker, const WorkerEnd& end)> ended;
  };

  WorkerPool(WorkerCommand command, Handlers handlers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts this program again with `arguments`; the worker's number, counted from 0.
  std::size_t start(const QStringList& arguments);
  // Passes the stop requests on to every worker still running, up to `count` in all.
  void pass_on(int count);
  std::size_t running() const { return running_; }
  // What the worker's events told of its panel.
  const PanelTrack& track(std::size_t worker) const;

 private:
  struct Worker;
  void read_out(std::size_t worker);
  void read_err(std::size_t worker);
  void end(std::size_t worker, const WorkerEnd& how);

  const WorkerCommand command_;
  const Handlers handlers_;
  // Made before the workers, so removed after them.
  QTemporaryDir folder_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::unique_ptr<QProcess>> ended_;  // kept past their own signals
  std::size_t running_ = 0;
  int passed_ = 0;  // stop requests passed on
};

}  // namespace tm84d::cli

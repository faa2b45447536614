#include "cli/worker_pool.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <csignal>
#include <iterator>

#include "base/stop_requests.h"
#include "cli/commands.h"

namespace tm84d::cli {
namespace {

// The signals a stop request is passed on with, in turn: a signal already pending is not
// delivered twice, so two requests in a row go as two different signals.
constexpr int forwarded[] = {SIGTERM, SIGINT, SIGHUP};

// A worker process's set-up between fork and exec (async-signal-safe calls only): a process
// group of its own, so that a Ctrl-C on the terminal reaches `parent` alone, which passes it on;
// a first stop request when `parent` ends, so that the panel being written is finished rather
// than left half-written with nobody told; an end at once if `parent` ended before that could be
// asked; and the stop signals at their default actions until the worker installs its handlers.
void prepare_worker(pid_t parent) {
  default_stop_signals();
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, parent_end_signal);
  if (::getppid() != parent) ::_exit(exit_stopped);
}

}  // namespace

QStringList common_worker_arguments(const std::string& command, const std::string& path,
                                    std::chrono::milliseconds timeout) {
  return {QString::fromStdString(command), QStringLiteral("--path"), QString::fromStdString(path),
          QStringLiteral("--json"), QStringLiteral("--timeout"),
          QString::number(static_cast<double>(timeout.count()) / 1000.0, 'f', 3)};
}

struct WorkerPool::Worker {
  explicit Worker(WorkerCommand command) : track(command) {}
  std::unique_ptr<QProcess> process;
  QByteArray pending_out;
  QByteArray pending_err;
  PanelTrack track;
  bool running = true;
};

WorkerPool::WorkerPool(WorkerCommand command, Handlers handlers)
    : command_(command),
      handlers_(std::move(handlers)),
      folder_(QDir::tempPath() + QStringLiteral("/tm84d-cli-workers-XXXXXX")) {}

WorkerPool::~WorkerPool() = default;

std::size_t WorkerPool::start(const QStringList& arguments) {
  // The process objects of workers that have ended go here, outside their own signals.
  ended_.clear();
  const std::size_t i = workers_.size();
  workers_.push_back(std::make_unique<Worker>(command_));
  ++running_;
  auto process = std::make_unique<QProcess>();
  process->setChildProcessModifier([parent = ::getpid()] { prepare_worker(parent); });
  if (folder_.isValid()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(worker_dir_variable), folder_.path());
    process->setProcessEnvironment(env);
  }
  QObject::connect(process.get(), &QProcess::readyReadStandardOutput, [this, i] { read_out(i); });
  QObject::connect(process.get(), &QProcess::readyReadStandardError, [this, i] { read_err(i); });
  QObject::connect(process.get(), &QProcess::finished, [this, i](int code, QProcess::ExitStatus status) {
    end(i, status == QProcess::NormalExit ? WorkerEnd{WorkerEnd::How::exited, code, {}}
                                          : WorkerEnd{WorkerEnd::How::killed, -1, {}});
  });
  QObject::connect(process.get(), &QProcess::errorOccurred, [this, i](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    end(i, WorkerEnd{WorkerEnd::How::not_started, -1, workers_[i]->process->errorString().toStdString()});
  });
  workers_[i]->process = std::move(process);
  workers_[i]->process->start(QCoreApplication::applicationFilePath(), arguments);
  return i;
}

void WorkerPool::pass_on(int count) {
  for (; passed_ < count; ++passed_) {
    const int signal = forwarded[static_cast<std::size_t>(passed_) % std::size(forwarded)];
    // A worker stays Starting until the event loop hears that it started, and a caller may start
    // several in a row without running it: every forked worker is told.
    for (const auto& w : workers_) {
      if (!w->running || !w->process) continue;
      if (w->process->processId() > 0 && w->process->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(w->process->processId()), signal);
      }
    }
  }
}

const PanelTrack& WorkerPool::track(std::size_t worker) const { return workers_.at(worker)->track; }

void WorkerPool::read_out(std::size_t i) {
  Worker& w = *workers_[i];
  w.pending_out += w.process->readAllStandardOutput();
  for (const std::string& line : take_lines(w.pending_out)) {
    if (const auto event = parse_event(line)) {
      w.track.take(*event);
      handlers_.event(i, *event, line);
    } else {
      handlers_.other_line(i, line);
    }
  }
}

void WorkerPool::read_err(std::size_t i) {
  Worker& w = *workers_[i];
  w.pending_err += w.process->readAllStandardError();
  for (const std::string& line : take_lines(w.pending_err)) handlers_.message(i, line);
}

void WorkerPool::end(std::size_t i, const WorkerEnd& how) {
  Worker& w = *workers_[i];
  if (!w.running) return;
  read_out(i);
  read_err(i);
  w.running = false;
  --running_;
  ended_.push_back(std::move(w.process));
  handlers_.ended(i, how);
}

}  // namespace tm84d::cli

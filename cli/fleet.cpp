// flash and apply on several panels side by side. The HID library holds one current device per
// loaded copy, so every panel gets a process of its own: this program again, with --path and
// --json, whose JSON Lines events are read here and shown one line per panel.
//
// Stop requests come to this process only: the workers run in process groups of their own, so a
// Ctrl-C on the terminal reaches them once, through here. A worker ends with its parent.
#include <unistd.h>

#include <csignal>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QProcess>
#include <memory>

#include "cli/choose.h"
#include "cli/json.h"
#include "cli/panel_commands.h"
#include "cli/stop_requests.h"

namespace tm84d::cli {
namespace {

struct Worker {
  const PanelListing* panel = nullptr;
  std::unique_ptr<QProcess> process;
  QByteArray pending_out;
  QByteArray pending_err;
  int code = -1;
  std::optional<PanelEvent> last;  // the worker's latest event
  bool writing = false;            // an event told that the panel is being changed
  std::string kept_file;           // the file the worker keeps the panel's settings in
};

// The signals a stop request is passed on with, in turn: a signal already pending is not
// delivered twice, so two requests in a row go as two different signals.
constexpr int forwarded[] = {SIGTERM, SIGINT, SIGHUP};

// What became of a panel whose worker ended without its final event, from its last event.
std::string left_text(const Options& o, const Worker& w) {
  if (!w.writing) return "not started; nothing was sent";
  const std::string again = again_command(o, *w.panel, w.kept_file);
  if (o.command == "apply") return "whether it holds the file's settings is not known: " + again;
  const std::string& phase = w.last->phase;
  if (phase == "write") {
    return "it is left in its boot loader after block " + std::to_string(w.last->block) + " of " +
           std::to_string(w.last->of) + "; flash it again: " + again;
  }
  if (phase == "boot") return "it may be left in its boot loader; flash it again: " + again;
  if (phase == "finish") return "its verdict was not heard; it may be left in its boot loader; flash it again: " + again;
  return "it had confirmed the update; whether it came back is not known";
}

QStringList worker_arguments(const Options& o, const PanelListing& panel) {
  QStringList args = {QString::fromStdString(o.command), QStringLiteral("--path"), QString::fromStdString(panel.path),
                      QStringLiteral("--json"), QStringLiteral("--timeout"),
                      QString::number(static_cast<double>(o.timeout.count()) / 1000.0, 'f', 3)};
  if (o.keep_settings) args << QStringLiteral("--keep-settings");
  if (o.wait) args << QStringLiteral("--wait");
  args << QStringLiteral("--") << QString::fromStdString(o.operands.front());
  return args;
}

class Fleet {
 public:
  Fleet(const Options& o, const std::vector<PanelListing>& panels, Output io)
      : o_(o), io_(io), view_(io.err, progress_mode(o), names(panels)) {
    for (const PanelListing& p : panels) workers_.push_back(Worker{&p, nullptr, {}, {}, -1, std::nullopt, false, {}});
  }

  int run() {
    QEventLoop loop;
    std::size_t running = workers_.size();
    const StopListener listener([this](int count) { pass_on(count); });
    const pid_t parent = ::getpid();
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      Worker& w = workers_[i];
      if (stop_level() != StopLevel::none) {
        ended_without_word(i, exit_stopped, "not started: stopped by request before its worker started; nothing was sent");
        --running;
        continue;
      }
      w.process = std::make_unique<QProcess>();
      w.process->setChildProcessModifier([parent] { prepare_worker(parent); });
      if (workers_dir_.isValid()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(worker_dir_variable), workers_dir_.path());
        w.process->setProcessEnvironment(env);
      }
      QObject::connect(w.process.get(), &QProcess::readyReadStandardOutput, [this, i] { read_out(i); });
      QObject::connect(w.process.get(), &QProcess::readyReadStandardError, [this, i] { read_err(i); });
      QObject::connect(w.process.get(), &QProcess::finished, [this, i, &running, &loop](int code, QProcess::ExitStatus status) {
        read_out(i);
        read_err(i);
        end(i, code, status);
        if (--running == 0) loop.quit();
      });
      QObject::connect(w.process.get(), &QProcess::errorOccurred, [this, i, &running, &loop](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        ended_without_word(i, exit_panel_failed,
                           "cannot start a worker process: " + workers_[i].process->errorString().toStdString());
        if (--running == 0) loop.quit();
      });
      w.process->start(QCoreApplication::applicationFilePath(), worker_arguments(o_, *w.panel));
    }
    if (running > 0) loop.exec();
    if (stop_requests() > 0) summary();
    return verdict();
  }

 private:
  static std::vector<std::string> names(const std::vector<PanelListing>& panels) {
    std::vector<std::string> list;
    for (const PanelListing& p : panels) list.push_back(p.identity.serial);
    return list;
  }

  // Each stop request is passed on to every worker still running, and the first two are told.
  void pass_on(int count) {
    for (; passed_ < count; ++passed_) {
      if (passed_ == 0) {
        tell("stop requested: the panels being written are finished, the others are not started; a second request "
             "abandons them");
      } else if (passed_ == 1) {
        tell("second stop request: the panels being written are abandoned where they are");
      }
      const int signal = forwarded[static_cast<std::size_t>(passed_) % std::size(forwarded)];
      // A worker stays Starting until the event loop hears that it started, and none runs while
      // the workers are being started: every forked worker is told.
      for (const Worker& w : workers_) {
        if (w.process && w.process->processId() > 0 && w.process->state() != QProcess::NotRunning) {
          ::kill(static_cast<pid_t>(w.process->processId()), signal);
        }
      }
    }
  }

  void tell(const std::string& text) { view_.print_line(io_.err, "tm84d-cli: " + text); }

  void end(std::size_t i, int code, QProcess::ExitStatus status) {
    Worker& w = workers_[i];
    w.code = status == QProcess::NormalExit ? code : exit_panel_failed;
    if (w.last && (w.last->phase == "done" || w.last->phase == "failed")) return;
    const std::string how = status == QProcess::NormalExit
                                ? "its worker process ended with status " + std::to_string(code)
                                : "its worker process was killed";
    const bool stopped = !w.writing && stop_requests() > 0;
    ended_without_word(i, stopped ? exit_stopped : exit_panel_failed, how + " without a final word; " + left_text(o_, w));
  }

  // A final event and a message for a panel whose worker did not give them.
  void ended_without_word(std::size_t i, int code, const std::string& why) {
    Worker& w = workers_[i];
    PanelEvent failed;
    failed.path = w.panel->path;
    failed.serial = w.panel->identity.serial;
    failed.phase = "failed";
    failed.verdict = "failed";
    failed.error = why;
    if (o_.json) io_.out << event_json(failed) << std::endl;
    view_.show(i, failed);
    view_.print_line(io_.err, "tm84d-cli: " + panel_name(*w.panel) + ": " + terminal_text(why));
    w.last = failed;
    w.code = code;
  }

  // After a stop request: what became of every chosen panel, one line each.
  void summary() {
    tell("stopped by request; the panels:");
    for (const Worker& w : workers_) {
      const std::string state = !w.last                  ? "not started; nothing was sent"
                                : w.last->phase == "done" ? "done" + (w.last->version.empty() ? "" : ", firmware " + w.last->version)
                                                          : w.last->error;
      tell(panel_name(*w.panel) + ": " + terminal_text(state));
    }
  }

  void read_out(std::size_t i) {
    Worker& w = workers_[i];
    w.pending_out += w.process->readAllStandardOutput();
    for (const std::string& line : take_lines(w.pending_out)) {
      const auto event = parse_event(line);
      if (!event) continue;
      w.last = *event;
      if (!event->file.empty()) w.kept_file = event->file;
      if (event->phase != "settings" || o_.command == "apply") w.writing = w.writing || event->phase != "failed";
      if (o_.json) io_.out << line << std::endl;
      view_.show(i, *event);
      if (!o_.json && event->phase == "done") {
        view_.print_line(io_.out, panel_name(*w.panel) + ": done" +
                                      (event->version.empty() ? "" : ", firmware " + terminal_text(event->version)));
      }
    }
  }

  void read_err(std::size_t i) {
    Worker& w = workers_[i];
    w.pending_err += w.process->readAllStandardError();
    for (const std::string& line : take_lines(w.pending_err)) view_.print_line(io_.err, line);
  }

  // Success only when every panel succeeded; otherwise the status of the first that did not.
  int verdict() const {
    for (const Worker& w : workers_) {
      if (w.code != exit_ok) return w.code;
    }
    return exit_ok;
  }

  const Options& o_;
  Output io_;
  ProgressView view_;
  // The workers' folders go in here, so that none stays behind a killed worker.
  QTemporaryDir workers_dir_{QDir::tempPath() + QStringLiteral("/tm84d-cli-workers-XXXXXX")};
  std::vector<Worker> workers_;
  int passed_ = 0;  // stop requests passed on to the workers
};

}  // namespace

int run_workers(const Options& options, const std::vector<PanelListing>& panels, Output io) {
  return Fleet(options, panels, io).run();
}

}  // namespace tm84d::cli

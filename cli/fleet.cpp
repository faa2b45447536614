// flash and apply on several panels side by side, one worker process each (cli/worker_pool.h):
// this program again, with --path and --json, whose events are shown one line per panel.
#include <QEventLoop>

#include "base/stop_requests.h"
#include "cli/choose.h"
#include "cli/json.h"
#include "cli/panel_commands.h"
#include "cli/worker_pool.h"
#include "eventloop/stop_listener.h"

namespace tm84d::cli {
namespace {

// The command line of one panel's worker. The "--" ends the options, so a file name that begins
// with a dash is still read as the operand.
QStringList worker_arguments(const Options& o, const PanelListing& panel) {
  QStringList args = common_worker_arguments(o.command, panel.path, o.timeout);
  if (o.keep_settings) args << QStringLiteral("--keep-settings");
  if (o.wait) args << QStringLiteral("--wait");
  args << QStringLiteral("--") << QString::fromStdString(o.operands.front());
  return args;
}

// Runs one worker process per panel and merges their events into one display. Two numberings meet
// here: the pool speaks of workers, while the view, last_ and codes_ go by panel, and workers_
// leads from the first to the second. The handlers run from the event loop in run(), which ends
// when the last worker has.
class Fleet {
 public:
  // A code of -1 means no result yet; it differs from exit_ok, so a panel without a result can't
  // pass for a success.
  Fleet(const Options& o, const std::vector<PanelListing>& panels, Output io)
      : o_(o),
        io_(io),
        panels_(panels),
        view_(io.err, progress_mode(o), names(panels)),
        last_(panels.size()),
        codes_(panels.size(), -1),
        pool_(o.command == "apply" ? WorkerCommand::apply : WorkerCommand::flash, handlers()) {}

  int run() {
    const StopListener listener([this](int count) { stop(count); });
    for (std::size_t i = 0; i < panels_.size(); ++i) {
      if (stop_level() != StopLevel::none) {
        ended_without_word(i, exit_stopped, "not started: stopped by request before its worker started; nothing was sent");
      } else {
        // Recorded before the start, so that workers_.at() finds the panel even for a handler
        // called from within start().
        workers_.push_back(i);
        pool_.start(worker_arguments(o_, panels_[i]));
      }
    }
    // With no worker running, no end handler is left to quit the loop, and a quit() before exec()
    // has no effect: exec() would then wait forever.
    if (pool_.running() > 0) loop_.exec();
    if (stop_requests() > 0) summary();
    return verdict();
  }

 private:
  static std::vector<std::string> names(const std::vector<PanelListing>& panels) {
    std::vector<std::string> list;
    for (const PanelListing& p : panels) list.push_back(p.identity.serial);
    return list;
  }

  WorkerPool::Handlers handlers() {
    return {[this](std::size_t w, const PanelEvent& e, const std::string& line) { event(workers_.at(w), e, line); },
            [](std::size_t, const std::string&) {},
            [this](std::size_t, const std::string& line) { view_.print_line(io_.err, line); },
            [this](std::size_t w, const WorkerEnd& end) {
              // The result is stored before the loop is told to quit, since run() reads last_ and
              // codes_ right after it.
              ended(w, end);
              if (pool_.running() == 0) loop_.quit();
            }};
  }

  // Each stop request is passed on to every worker still running, and the first two are told.
  void stop(int count) {
    // Compares with what was already told, so a count that jumps from 0 to 2 still prints both
    // messages, in order.
    if (told_ < 1 && count >= 1) {
      tell("stop requested: the panels being written are finished, the others are not started; a second request "
           "abandons them");
    }
    if (told_ < 2 && count >= 2) tell("second stop request: the panels being written are abandoned where they are");
    told_ = count;
    pool_.pass_on(count);
  }

  void tell(const std::string& text) { view_.print_line(io_.err, "tm84d-cli: " + text); }

  void event(std::size_t i, const PanelEvent& e, const std::string& line) {
    last_[i] = e;
    // The worker's line goes out unchanged, and std::endl flushes it so that a script sees each
    // event as it happens.
    if (o_.json) io_.out << line << std::endl;
    view_.show(i, e);
    if (!o_.json && e.phase == "done") {
      view_.print_line(io_.out, panel_name(panels_[i]) + ": done" +
                                    (e.version.empty() ? "" : ", firmware " + terminal_text(e.version)));
    }
  }

  // Settles a panel's code once its worker is gone. A worker that gave its own final event only
  // has its exit status recorded; for the others a final event is made up here.
  void ended(std::size_t worker, const WorkerEnd& end) {
    const std::size_t i = workers_.at(worker);
    const PanelTrack& track = pool_.track(worker);
    if (end.how == WorkerEnd::How::not_started) {
      ended_without_word(i, exit_panel_failed, "cannot start a worker process: " + end.error);
      return;
    }
    codes_[i] = end.how == WorkerEnd::How::exited ? end.status : exit_panel_failed;
    if (track.told_end()) return;
    const std::string how = end.how == WorkerEnd::How::exited
                                ? "its worker process ended with status " + std::to_string(end.status)
                                : "its worker process was killed";
    // Without a final word, a stop request explains the end only if the panel was not being
    // written; one caught in the middle of writing counts as failed.
    const bool stopped = !track.writing() && stop_requests() > 0;
    const std::string left = track.left(again_command(o_, panels_[i], track.kept_file()));
    ended_without_word(i, stopped ? exit_stopped : exit_panel_failed, how + " without a final word; " + left);
  }

  // A final event and a message for a panel whose worker did not give them.
  void ended_without_word(std::size_t i, int code, const std::string& why) {
    PanelEvent failed;
    failed.path = panels_[i].path;
    failed.serial = panels_[i].identity.serial;
    failed.phase = "failed";
    failed.verdict = "failed";
    failed.error = why;
    if (o_.json) io_.out << event_json(failed) << std::endl;
    view_.show(i, failed);
    view_.print_line(io_.err, "tm84d-cli: " + panel_name(panels_[i]) + ": " + terminal_text(why));
    // Replaces the worker's latest event, so that summary() prints this reason and not a step the
    // panel had reached.
    last_[i] = failed;
    codes_[i] = code;
  }

  // After a stop request: what became of every chosen panel, one line each.
  void summary() {
    tell("stopped by request; the panels:");
    for (std::size_t i = 0; i < panels_.size(); ++i) {
      const std::optional<PanelEvent>& last = last_[i];
      const std::string state = !last                  ? "not started; nothing was sent"
                                : last->phase == "done" ? "done" + (last->version.empty() ? "" : ", firmware " + last->version)
                                                        : last->error;
      tell(panel_name(panels_[i]) + ": " + terminal_text(state));
    }
  }

  // Success only when every panel succeeded; otherwise the status of the first that did not.
  int verdict() const {
    // First in the order of the list, not in time: exit_ok, exit_stopped, exit_panel_failed
    // returns exit_stopped, even if the third panel ended before the second.
    for (const int code : codes_) {
      if (code != exit_ok) return code;
    }
    return exit_ok;
  }

  // The options and, below, the panels are references, so both must outlive the Fleet.
  const Options& o_;
  Output io_;
  const std::vector<PanelListing>& panels_;
  ProgressView view_;
  std::vector<std::optional<PanelEvent>> last_;  // each panel's latest event
  std::vector<int> codes_;
  std::vector<std::size_t> workers_;  // the panel of each worker
  QEventLoop loop_;
  int told_ = 0;  // stop requests told
  // Declared last, so it is built after the members its handlers use and destroyed before them.
  WorkerPool pool_;
};

}  // namespace

// Blocks until every started worker has ended. It runs a QEventLoop, so the QCoreApplication must
// exist by then; main creates it before the device commands.
int run_workers(const Options& options, const std::vector<PanelListing>& panels, Output io) {
  return Fleet(options, panels, io).run();
}

}  // namespace tm84d::cli

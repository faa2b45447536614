// The station: watches the bus, and for every panel of the model that is there or arrives runs
// a worker process (this program again, station --path P --json) from the worker pool, as
// flash --all does. The station itself never opens a panel.
#include "cli/station.h"

#include <unistd.h>

#include <QDateTime>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "base/chosen_name.h"
#include "base/stop_requests.h"
#include "cli/choose.h"
#include "cli/json.h"
#include "cli/panel_commands.h"
#include "cli/station_record.h"
#include "cli/station_view.h"
#include "cli/worker_pool.h"
#include "eventloop/stop_listener.h"

namespace tm84d::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often the bus is listed for arrivals and departures.
constexpr int scan_interval_ms = 100;

// The log: appended, one line per panel written with one write(2) and no buffer of ours, so
// a crash of the station loses no line already written.
class LogFile {
 public:
  bool open(const std::string& path, std::string& error) {
    if (path.empty()) return true;
    fd_ = open_chosen_to_append(path, error);
    return fd_ >= 0;
  }
  ~LogFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // False, with why in `error`, when the line could not be written whole.
  bool write(const std::string& line, std::string& error) const {
    if (fd_ < 0) return true;
    const std::string whole = line + "\n";
    const ssize_t written = ::write(fd_, whole.data(), whole.size());
    if (written == static_cast<ssize_t>(whole.size())) return true;
    error = written < 0 ? std::strerror(errno) : "only part of the line was written";
    return false;
  }

 private:
  int fd_ = -1;
};

std::string now_utc() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

// A panel is known by its serial number; one without a serial number of its own by its path.
std::string panel_key(const PanelListing& p) { return has_own_serial(p) ? p.identity.serial : "path " + p.path; }

struct Worker {
  PanelListing panel;
  std::optional<StationRecord> result;
  Clock::time_point started;
};

QStringList worker_arguments(const Options& o, const PanelListing& panel) {
  QStringList args = common_worker_arguments("station", panel.path, o.timeout);
  if (!o.flash_package.empty()) args << QStringLiteral("--flash") << QString::fromStdString(o.flash_package);
  if (!o.apply_file.empty()) args << QStringLiteral("--apply") << QString::fromStdString(o.apply_file);
  if (o.always_flash) args << QStringLiteral("--always-flash");
  if (o.wait) args << QStringLiteral("--wait");
  return args;
}

class Station {
 public:
  Station(const Options& o, const StationInput& in, Session& session, Output io)
      : o_(o),
        in_(in),
        session_(session),
        io_(io),
        view_(io.err, progress_mode(o)),
        pool_(WorkerCommand::station, handlers()) {}

  int run(const LogFile& log) {
    log_ = &log;
    const StopListener stop([this](int count) { on_stop(count); });
    QTimer scan;
    QObject::connect(&scan, &QTimer::timeout, [this] { this->scan(); });
    scan.start(scan_interval_ms);
    view_.message("tm84d-cli station: waiting for panels" +
                  (o_.count > 0 ? " (" + std::to_string(o_.count) + " in all)" : std::string()) +
                  "; a stop request (Ctrl-C) finishes the panels in progress and ends");
    this->scan();
    if (!ended()) loop_.exec();
    // As every command: abandoned panels make the status a stop request's.
    if (abandoning_ || last_outcome("abandoned")) return exit_stopped;
    if (!std::ranges::all_of(last_outcome_, [](const auto& panel) { return panel.second == "ok"; })) {
      return exit_panel_failed;
    }
    // As a command whose output could not be written: the panels are done, the record is not.
    return log_failed_ ? exit_refused : exit_ok;
  }

 private:
  // Whether a panel's last outcome in the run was `outcome`.
  bool last_outcome(const std::string& outcome) const {
    return std::ranges::any_of(last_outcome_, [&](const auto& panel) { return panel.second == outcome; });
  }
  bool ended() const { return workers_.empty() && (stopping_ || (o_.count > 0 && finished_ >= o_.count)); }
  // A request may have come before the event loop ran the listener.
  bool may_start() const {
    return !stopping_ && stop_requests() == 0 &&
           (o_.count == 0 || finished_ + static_cast<int>(workers_.size()) < o_.count);
  }

  void scan() {
    const std::vector<PanelListing> panels = session_.panels();
    std::set<std::string> paths;
    for (const PanelListing& p : panels) paths.insert(p.path);
    // A refused path is looked at again once it has gone; a failed panel is tried again once it
    // has left the bus.
    std::erase_if(refused_paths_, [&](const std::string& path) { return paths.count(path) == 0; });
    std::map<std::string, int> by_key;
    for (const PanelListing& p : panels) {
      if (refused_paths_.count(p.path) == 0) ++by_key[panel_key(p)];
    }
    std::erase_if(failed_, [&](const std::string& key) { return by_key.count(key) == 0 && !workers_.count(key); });
    for (const PanelListing& p : panels) consider(p, by_key);
    seen_paths_ = std::move(paths);
  }

  void consider(const PanelListing& p, const std::map<std::string, int>& by_key) {
    const std::string key = panel_key(p);
    if (refused_paths_.count(p.path) != 0) return;
    // Two panels on the bus with one serial number cannot be told apart across a trip through
    // the boot loader: when they come together both are refused; when one is known (in
    // progress or done), the one that came later. A panel that re-enumerates during its own
    // update is listed once at a time, so it is never taken for a second panel.
    if (by_key.at(key) > 1 && (!known(key) || seen_paths_.count(p.path) == 0)) {
      // Which of the two boards was refused is known by its place alone.
      refuse(p, "another panel on the bus has the same serial number; give each panel a serial number of its own",
             key + " at " + p.path);
      return;
    }
    if (known(key) || !may_start()) return;
    if (in_.package) {
      if (auto why = model_refusal(*in_.package, p); !why.empty()) {
        refuse(p, why, key);
        failed_.insert(key);
        return;
      }
    }
    start(p);
  }

  // The panel is being worked on, is done, or failed and has not left the bus since.
  bool known(const std::string& key) const {
    return workers_.count(key) != 0 || done_.count(key) != 0 || failed_.count(key) != 0;
  }

  void refuse(const PanelListing& p, const std::string& why, const std::string& key) {
    refused_paths_.insert(p.path);
    StationRecord r = asked_steps(in_.package.has_value(), in_.record.has_value());
    r.serial = p.identity.serial;
    r.path = p.path;
    r.version_before = p.identity.version;
    r.outcome = "refused";
    r.error = why;
    record(r, 0, key);
    view_.refused(panel_name(p) + ": refused: " + terminal_text(why));
  }

  WorkerPool::Handlers handlers() {
    return {[this](std::size_t w, const PanelEvent& e, const std::string&) {
              view_.working(panel_name(worker(w).panel), e.phase, doing_text(e));
            },
            [this](std::size_t w, const std::string& line) {
              if (auto result = parse_result(line)) worker(w).result = result;
            },
            [this](std::size_t, const std::string& line) { view_.message(line); },
            [this](std::size_t w, const WorkerEnd& end) { finished(w, end.how == WorkerEnd::How::exited ? end.status : -1); }};
  }

  Worker& worker(std::size_t number) { return workers_.at(keys_.at(number)); }

  void start(const PanelListing& p) {
    const std::string key = panel_key(p);
    Worker& w = workers_[key];
    w.panel = p;
    w.started = Clock::now();
    view_.working(panel_name(p), "start", "starting");
    // Known before the pool's start, which may already tell that the worker could not start.
    keys_.push_back(key);
    pool_.start(worker_arguments(o_, p));
  }

  // The record of a worker that ended without its result: the steps asked for, and where its
  // panel was left, as far as its events tell.
  StationRecord without_result(const Worker& w, const PanelTrack& track, int code) const {
    StationRecord r = asked_steps(in_.package.has_value(), in_.record.has_value());
    r.serial = w.panel.identity.serial;
    r.path = w.panel.path;
    r.version_before = w.panel.identity.version;
    r.outcome = abandoning_ ? "abandoned" : "failed";
    r.error = abandoning_ ? "abandoned by a second stop request" : "the worker ended without a result (status " + std::to_string(code) + ")";
    if (const std::string left = track.left(); !left.empty()) r.error += "; " + left;
    const std::string phase = track.last() ? track.last()->phase : "";
    // A panel that confirmed its update runs the release, whatever became of it after.
    if (in_.package) {
      r.flash = track.confirmed()     ? "ok"
                : phase == "settings" ? "skipped"
                : track.flashed()     ? "failed"
                                      : "not-reached";
    }
    if (in_.record && phase == "settings") r.apply = "failed";
    return r;
  }

  void finished(std::size_t number, int code) {
    const std::string key = keys_.at(number);
    Worker& w = workers_.at(key);
    const StationRecord r = w.result.value_or(without_result(w, pool_.track(number), code));
    const double seconds = std::chrono::duration<double>(Clock::now() - w.started).count();
    const bool ok = r.outcome == "ok";
    (ok ? done_ : failed_).insert(key);
    ++finished_;
    record(r, seconds, key);
    view_.finished(panel_name(w.panel),
                   panel_name(w.panel) + ": " + (ok ? "ok, version " + terminal_text(r.version_after)
                                                    : r.outcome + ": " + terminal_text(r.error)),
                   ok);
    workers_.erase(key);
    if (ended()) loop_.quit();
  }

  // The run's status follows each panel's last outcome: one that failed and then succeeded after
  // a re-plug is done.
  void record(const StationRecord& r, double seconds, const std::string& panel) {
    last_outcome_[panel] = r.outcome;
    const std::string line = log_line(r, now_utc(), seconds);
    if (std::string error; !log_->write(line, error)) {
      log_failed_ = true;
      // On standard error whatever the view: with --json the view shows nothing, and the
      // failure's object names the log.
      if (o_.json) {
        report_error(io_, "the log could not be written", error);
      } else {
        view_.message("tm84d-cli: the log could not be written: " + error);
      }
    }
    if (o_.json) io_.out << line << std::endl;
  }

  void on_stop(int count) {
    stopping_ = true;
    if (count >= 2 && !abandoning_) {
      abandoning_ = true;
      view_.message("tm84d-cli station: second stop request; abandoning the panels in progress");
    } else if (count < 2) {
      view_.message("tm84d-cli station: stop request; finishing " + std::to_string(workers_.size()) +
                    " panel(s) in progress, starting no other (a second request abandons them)");
    }
    pool_.pass_on(count);
    if (ended()) loop_.quit();
  }

  const Options& o_;
  const StationInput& in_;
  Session& session_;
  Output io_;
  StationView view_;
  const LogFile* log_ = nullptr;
  QEventLoop loop_;
  std::map<std::string, Worker> workers_;  // by panel key
  std::vector<std::string> keys_;          // the panel key of each worker in the pool
  std::set<std::string> done_;
  std::set<std::string> failed_;
  std::set<std::string> refused_paths_;
  std::set<std::string> seen_paths_;  // listed by the last scan
  std::map<std::string, std::string> last_outcome_;  // by panel key
  int finished_ = 0;
  bool stopping_ = false;
  bool abandoning_ = false;
  bool log_failed_ = false;
  WorkerPool pool_;
};

// The package and the file, read and checked once; a refusal's message otherwise.
std::variant<StationInput, std::string> read_input(const Options& o) {
  StationInput in;
  if (!o.flash_package.empty()) {
    auto read = read_package_file(o.flash_package);
    if (auto* refused = std::get_if<PackageRefusal>(&read)) return refused->what + ": " + refused->why;
    in.package = std::get<FirmwarePackage>(std::move(read));
    if (in.package->release.empty()) {
      return o.flash_package + ": the package names no release (its header has no VERSION=), so the version "
                               "after the update cannot be checked";
    }
  }
  if (!o.apply_file.empty()) {
    auto read = read_config(o.apply_file);
    if (auto* why = std::get_if<std::string>(&read)) return *why;
    in.record = std::get<Tsettings>(read);
  }
  return in;
}

// The worker: the one panel at --path.
int run_worker(const Options& o, const StationInput& in, Session& session, Output io) {
  const Choice choice = choose_panels(session.panels(), o);
  if (choice.code != exit_ok) {
    report_error(io, o.command, choice.error);
    return choice.code;
  }
  return provision_panel(o, in, session, choice.panels.front(), io);
}

}  // namespace

int run_station(const Options& o, Output io) {
  const auto input = read_input(o);
  if (const auto* why = std::get_if<std::string>(&input)) {
    report_error(io, "station", *why);
    return exit_refused;
  }
  LogFile log;
  std::string error;
  if (!log.open(o.log_file, error)) {
    report_error(io, "cannot write the log " + o.log_file, error);
    return exit_refused;
  }
  Session session(o.timeout);
  if (!session.start()) {
    report_error(io, "cannot load the HID library", session.error());
    return exit_panel_failed;
  }
  const StationInput& in = std::get<StationInput>(input);
  if (!o.paths.empty()) return run_worker(o, in, session, io);
  return Station(o, in, session, io).run(log);
}

}  // namespace tm84d::cli

// flash and apply on several panels side by side. The HID library holds one current device per
// loaded copy, so every panel gets a process of its own: this program again, with --path and
// --json, whose JSON Lines events are read here and shown one line per panel.
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <memory>

#include "cli/choose.h"
#include "cli/json.h"
#include "cli/panel_commands.h"

namespace tm84d::cli {
namespace {

struct Worker {
  const PanelListing* panel = nullptr;
  std::unique_ptr<QProcess> process;
  QByteArray pending_out;
  QByteArray pending_err;
  int code = -1;
};

QStringList worker_arguments(const Options& o, const PanelListing& panel) {
  QStringList args = {QString::fromStdString(o.command), QStringLiteral("--path"), QString::fromStdString(panel.path),
                      QStringLiteral("--json"), QStringLiteral("--timeout"),
                      QString::number(static_cast<double>(o.timeout.count()) / 1000.0, 'f', 3)};
  if (o.keep_settings) args << QStringLiteral("--keep-settings");
  if (o.wait) args << QStringLiteral("--wait");
  args << QStringLiteral("--") << QString::fromStdString(o.operands.front());
  return args;
}

// Complete lines taken from the front of `buffer`.
std::vector<std::string> take_lines(QByteArray& buffer) {
  std::vector<std::string> lines;
  for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
    lines.emplace_back(buffer.constData(), static_cast<std::size_t>(end));
    buffer.remove(0, end + 1);
  }
  return lines;
}

class Fleet {
 public:
  Fleet(const Options& o, const std::vector<PanelListing>& panels, Output io)
      : o_(o), io_(io), view_(io.err, progress_mode(o), names(panels)) {
    for (const PanelListing& p : panels) workers_.push_back(Worker{&p, nullptr, {}, {}, -1});
  }

  int run() {
    QEventLoop loop;
    std::size_t running = workers_.size();
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      Worker& w = workers_[i];
      w.process = std::make_unique<QProcess>();
      QObject::connect(w.process.get(), &QProcess::readyReadStandardOutput, [this, i] { read_out(i); });
      QObject::connect(w.process.get(), &QProcess::readyReadStandardError, [this, i] { read_err(i); });
      QObject::connect(w.process.get(), &QProcess::finished, [this, i, &running, &loop](int code, QProcess::ExitStatus status) {
        read_out(i);
        read_err(i);
        workers_[i].code = status == QProcess::NormalExit ? code : exit_panel_failed;
        if (--running == 0) loop.quit();
      });
      QObject::connect(w.process.get(), &QProcess::errorOccurred, [this, i, &running, &loop](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        report_error(io_, panel_name(*workers_[i].panel), "cannot start a worker process");
        workers_[i].code = exit_panel_failed;
        if (--running == 0) loop.quit();
      });
      w.process->start(QCoreApplication::applicationFilePath(), worker_arguments(o_, *w.panel));
    }
    loop.exec();
    return verdict();
  }

 private:
  static std::vector<std::string> names(const std::vector<PanelListing>& panels) {
    std::vector<std::string> list;
    for (const PanelListing& p : panels) list.push_back(p.identity.serial);
    return list;
  }

  void read_out(std::size_t i) {
    Worker& w = workers_[i];
    w.pending_out += w.process->readAllStandardOutput();
    for (const std::string& line : take_lines(w.pending_out)) {
      const auto event = parse_event(line);
      if (!event) continue;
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
  std::vector<Worker> workers_;
};

}  // namespace

int run_workers(const Options& options, const std::vector<PanelListing>& panels, Output io) {
  return Fleet(options, panels, io).run();
}

}  // namespace tm84d::cli

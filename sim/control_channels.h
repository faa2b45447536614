#pragma once
// Carries control lines to the panels from stdin and from clients of a control socket, and
// each answer back the way its line came.
#include <QLocalServer>
#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <string>
#include <vector>

#include "sim/simulated_panel.h"

namespace tm84d::sim {

class ControlChannels : public QObject {
  Q_OBJECT

 public:
  explicit ControlChannels(SimulatedPanel& panel, QObject* parent = nullptr);
  // Several panels of one simulator: "panel K COMMAND" reaches panel K, any other line panel 1.
  explicit ControlChannels(std::vector<SimulatedPanel*> panels, QObject* parent = nullptr);
  ~ControlChannels() override;

  // Serves the control socket at `path` (a stale socket there is replaced, any other file is
  // left alone and refused); false with the reason in `error` when it cannot.
  bool listen(const QString& path, QString& error);
  // Reads control lines from standard input until it ends; answers go to standard output.
  void read_stdin();

 signals:
  void quit_requested();

 private:
  void accept_clients();
  void stdin_ready();
  // Runs every whole line in `pending` and returns the answers.
  std::string run_lines(std::string& pending);

  std::vector<SimulatedPanel*> panels_;
  QLocalServer server_;
  std::unique_ptr<QSocketNotifier> stdin_notifier_;
  std::string stdin_pending_;
};

}  // namespace tm84d::sim

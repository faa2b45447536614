#pragma once
// What the station shows on the terminal: one live line per panel in progress, the last
// outcomes, and the running counts. On a terminal the block is redrawn in place; otherwise
// (a pipe, a log) each change is one line; with --json nothing (the log lines go to stdout).
#include <cstddef>
#include <deque>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/progress.h"

namespace tm84d::cli {

class StationView {
 public:
  StationView(std::ostream& err, ProgressMode mode);
  // The panel `name` is in `phase`, described by `what` ("flashing, block 3 of 26"). Without a
  // terminal a line is written only when the phase changes.
  void working(const std::string& name, const std::string& phase, const std::string& what);
  // The panel's run ended: its live line goes, `line` joins the last outcomes.
  void finished(const std::string& name, const std::string& line, bool ok);
  // A panel refused without a run (a shared serial number, another model, no access).
  void refused(const std::string& line);
  // Any other line (a notice of the station's own).
  void message(const std::string& line);
  int done() const { return done_; }
  int failed() const { return failed_; }

 private:
  void changed(const std::string& line);
  void draw();
  std::string counts() const;

  std::ostream& err_;
  const ProgressMode mode_;
  struct Live {
    std::string name;
    std::string phase;
    std::string what;
  };
  std::vector<Live> live_;
  std::deque<std::string> last_;
  int done_ = 0;
  int failed_ = 0;
  std::size_t drawn_ = 0;  // lines of the block on the screen
};

}  // namespace tm84d::cli

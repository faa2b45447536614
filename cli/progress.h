#pragma once
// The progress of flash and apply on one or several panels: JSON Lines events on standard
// output with --json, or one line per panel redrawn on a terminal.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class QByteArray;

namespace tm84d::cli {

struct PanelEvent {
  std::string path;
  std::string serial;
  std::string phase;  // settings, boot, write, finish, restart, done, failed
  int block = 0;      // write: the block just written, 1-based
  int of = 0;         // write: how many blocks in all
  int percent = 0;    // write: progress by image bytes, as the update window's bar
  std::string verdict;  // done: "ok"; failed: "failed"
  std::string version;  // done after flash: the firmware version the panel now reports
  std::string error;    // failed: what happened
  std::string file;     // settings: the file that keeps them until they are back on the panel
};

std::string event_json(const PanelEvent& event);
// One line of a worker's output read back; empty when it is not an event.
std::optional<PanelEvent> parse_event(std::string_view line);
// The complete lines taken from the front of a worker's output; a partial last line stays.
std::vector<std::string> take_lines(QByteArray& buffer);

// none: nothing (--json: the events are the progress); terminal: one line per panel, redrawn
// in place; plain: one line per panel and phase, for a log or a pipe.
enum class ProgressMode { none, terminal, plain };

class ProgressView {
 public:
  ProgressView(std::ostream& err, ProgressMode mode, std::vector<std::string> panels);
  // Every drawing leaves the cursor below the panels' lines.
  void show(std::size_t panel, const PanelEvent& event);
  // A line of other output (a message, a result on `out`): on a terminal the panels' lines are
  // cleared, the line printed and the panels' lines drawn again below it, so that the redraw
  // never overwrites it.
  void print_line(std::ostream& out, const std::string& line);

 private:
  void draw();
  std::ostream& err_;
  const ProgressMode mode_;
  std::vector<std::string> phases_;
  std::vector<std::string> names_;
  std::vector<std::string> lines_;
  bool drawn_ = false;
};

}  // namespace tm84d::cli

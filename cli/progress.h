#pragma once
// The progress of flash and apply on one or several panels: JSON Lines events on standard
// output with --json, or one line per panel redrawn on a terminal.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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
};

std::string event_json(const PanelEvent& event);
// One line of a worker's output read back; empty when it is not an event.
std::optional<PanelEvent> parse_event(std::string_view line);

class ProgressView {
 public:
  // `terminal`: redraw one line per panel on `err`; otherwise progress shows nothing.
  ProgressView(std::ostream& err, bool terminal, std::vector<std::string> panels);
  // Every drawing leaves the cursor below the panels' lines.
  void show(std::size_t panel, const PanelEvent& event);

 private:
  void draw();
  std::ostream& err_;
  const bool terminal_;
  std::vector<std::string> names_;
  std::vector<std::string> lines_;
  bool drawn_ = false;
};

}  // namespace tm84d::cli

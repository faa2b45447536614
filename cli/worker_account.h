#pragma once
// What a worker's events tell of its panel, and the words for each phase of them: what the panel
// is going through, and what became of it when its worker ended there without its last word.
// One table serves flash and apply on several panels and the station. Pure.
#include <optional>
#include <string>

#include "cli/progress.h"

namespace tm84d::cli {

// The command whose workers' events are read: the words differ a little between them.
enum class WorkerCommand { flash, apply, station };

class PanelTrack {
 public:
  explicit PanelTrack(WorkerCommand command) : command_(command) {}

  void take(const PanelEvent& event);

  const std::optional<PanelEvent>& last() const { return last_; }
  // An event told that the panel is being changed (a flash's copy of the settings read before
  // the update changes nothing).
  bool writing() const { return writing_; }
  // An event of the firmware's update came.
  bool flashed() const { return flashed_; }
  // The panel confirmed its update: it runs the new firmware, whatever happened after.
  bool confirmed() const { return confirmed_; }
  // The file a flash worker keeps the panel's settings in, once it has named it.
  const std::string& kept_file() const { return kept_file_; }
  // The worker gave its last word: the panel is done or failed.
  bool told_end() const { return last_ && (last_->phase == "done" || last_->phase == "failed"); }

  // What became of the panel if its worker ended now without its last word ("it is left in its
  // boot loader after block 7 of 112"), followed, where the panel needs it, by `again`: the
  // command that finishes it. Empty when the events tell nothing.
  std::string left(const std::string& again = {}) const;

 private:
  WorkerCommand command_;
  std::optional<PanelEvent> last_;
  bool writing_ = false;
  bool flashed_ = false;
  bool confirmed_ = false;
  std::string kept_file_;
};

// What the panel is going through in the phase of `event`, for a live line: "flashing, block 3
// of 26".
std::string doing_text(const PanelEvent& event);

}  // namespace tm84d::cli

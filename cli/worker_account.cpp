#include "cli/worker_account.h"

#include <optional>
#include <string_view>

namespace tm84d::cli {
namespace {

// One phase of a worker's events. Where the commands' words differ, a row for one command comes
// before the row for all; "" is the phase of a panel nothing has been written to yet.
struct PhaseText {
  std::string_view phase;
  std::optional<WorkerCommand> only;  // these words for this command alone
  bool update;                        // a step of the firmware's update
  bool writes;                        // the panel is being changed from here on
  std::string_view doing;             // "#" stands for "block K of N"
  std::string_view left;              // as above
  std::string_view again;             // what joins the command that finishes the panel
};

using enum WorkerCommand;

constexpr PhaseText phase_texts[] = {
    {"", station, false, false, "", "", ""},
    {"", {}, false, false, "", "not started; nothing was sent", ""},
    {"boot", {}, true, true, "leading it into its boot loader", "it may be left in its boot loader", "; flash it again: "},
    {"write", {}, true, true, "flashing, #", "it is left in its boot loader after #", "; flash it again: "},
    {"finish", station, true, true, "asking for the verdict", "it may be left in its boot loader", ""},
    {"finish", {}, true, true, "asking for the verdict", "its verdict was not heard; it may be left in its boot loader",
     "; flash it again: "},
    {"restart", {}, true, true, "waiting for the new firmware",
     "it had confirmed the update; whether it came back is not known", ""},
    // flash reads the settings before the update and puts them back after it.
    {"settings", flash, false, false, "writing the settings",
     "it had confirmed the update; whether it came back is not known", ""},
    {"settings", {}, false, true, "writing the settings", "whether it holds the file's settings is not known", ": "},
    {"done", {}, true, true, "firmware updated", "", ""},
    {"failed", {}, false, false, "failed", "", ""},
};

const PhaseText* find(std::string_view phase, std::optional<WorkerCommand> command) {
  for (const PhaseText& row : phase_texts) {
    if (row.phase == phase && (!row.only || row.only == command)) return &row;
  }
  return nullptr;
}

// `text` with "#" as "block K of N" of `e`.
std::string with_block(std::string_view text, const PanelEvent& e) {
  std::string out(text);
  if (const auto at = out.find('#'); at != std::string::npos) {
    out.replace(at, 1, "block " + std::to_string(e.block) + " of " + std::to_string(e.of));
  }
  return out;
}

}  // namespace

void PanelTrack::take(const PanelEvent& event) {
  last_ = event;
  // The restart begins with the panel's verdict; without a wait for it, the update's end does.
  confirmed_ = confirmed_ || event.phase == "restart" || (event.phase == "done" && flashed_);
  if (!event.file.empty()) kept_file_ = event.file;
  if (const PhaseText* row = find(event.phase, command_)) {
    writing_ = writing_ || row->writes;
    flashed_ = flashed_ || row->update;
  }
}

std::string PanelTrack::left(const std::string& again) const {
  const PhaseText* row = find(writing_ ? std::string_view(last_->phase) : std::string_view(), command_);
  if (row == nullptr) return {};
  std::string text = with_block(row->left, last_.value_or(PanelEvent{}));
  if (!again.empty() && !row->again.empty()) text.append(row->again).append(again);
  return text;
}

std::string doing_text(const PanelEvent& event) {
  const PhaseText* row = find(event.phase, std::nullopt);
  return row != nullptr && !row->doing.empty() ? with_block(row->doing, event) : event.phase;
}

}  // namespace tm84d::cli

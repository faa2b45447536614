#pragma once
// Which of the listed panels a command works on: pure, no I/O.
#include <string>
#include <vector>

#include "cli/options.h"
#include "link/panel_list.h"

namespace tm84d::cli {

struct Choice {
  std::vector<PanelListing> panels;  // in list order; empty when `code` is not exit_ok
  int code = 0;
  std::string error;
};

// Each --path P, each --serial S, --all, or the one panel there is. Panels that share a serial
// number are refused (exit_ambiguous) unless each was named by its path and nothing needs the
// number to follow it: a flash, whose panel comes back from its boot loader at a new path.
Choice choose_panels(const std::vector<PanelListing>& found, const Options& options);

// One line per panel: path, model, serial, version, mode, access. What the device reports is
// shown with its control characters escaped (terminal_text), here and in panel_name.
std::string panel_line(const PanelListing& panel);
// Why a panel listed without access cannot be worked on: the remedy when this user may not
// open it, otherwise the error.
std::string no_access_reason(const PanelListing& panel);
// "SERIAL (PATH)", the panel as messages name it.
std::string panel_name(const PanelListing& panel);

// The other panels in `found` that report `panel`'s serial number; none for a panel without one.
std::vector<PanelListing> twins(const std::vector<PanelListing>& found, const PanelListing& panel);

// The panel reports a serial number of its own; the library lists a missing one as "---".
bool has_own_serial(const PanelListing& panel);

}  // namespace tm84d::cli

#pragma once
// The commands that work on one open panel, and the checks of their input made before any
// panel is touched. Shared by device_commands.cpp, flash.cpp and fleet.cpp.
#include <QString>

#include <optional>
#include <string>
#include <variant>

#include "base/chosen_name.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/package_file.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/worker_account.h"

namespace tm84d::cli {

// What a command takes from its operands, checked before any panel is touched.
struct Prepared {
  Tsettings record{};       // set: the edits on a scratch record; apply: the file's bytes
  std::optional<FirmwarePackage> package;  // flash
  int key = 0;                     // press: 0-4
  std::optional<Tsettings> kept;   // flash --keep-settings=FILE: the settings to put back
  std::optional<ChosenName> save_target;  // save: what stood at the file's name before the read
};

// The operands read and checked; a refusal's message otherwise.
std::variant<Prepared, std::string> prepare(const Options& options);

// The package's model against the panel's; a refusal's message when they differ.
std::string model_refusal(const FirmwarePackage& package, const PanelListing& panel);

struct PanelRun {
  const Options& options;
  Output io;
  Session& session;
  const PanelListing& panel;
  ProgressView* view = nullptr;
  // Takes every event too, for a caller that asks afterwards what they told.
  PanelTrack* track = nullptr;
  // An event of this panel.
  PanelEvent make(std::string phase) const;
  // Prints an event (JSON Lines with --json) and shows it on the progress view, if any.
  void event(PanelEvent e) const;
  // "tm84d-cli: SERIAL (PATH): why", a failed event, and the exit status.
  int fail(int code, const std::string& why) const;
  // "tm84d-cli: SERIAL (PATH): text" on standard error, above the progress lines if any.
  void note(const std::string& text) const;
};

int run_on_panel(const PanelRun& run, const Prepared& prepared);

// A configuration file for apply and the station: exactly 113 bytes, every value in its list.
std::variant<Tsettings, std::string> read_config(const std::string& path);
// Opens the chosen panel; with --wait a panel that another process holds, or one that has moved
// since it was listed, is waited for. The holder last seen is kept: while the holder takes the
// panel through its boot loader, a search may find no panel at all.
bool open_panel(const PanelRun& run, std::optional<PanelHolder>& holder);
// Reports why the panel could not be opened (held: exit_held); the status.
int open_failed(const PanelRun& run, const std::optional<PanelHolder>& holder);
// The command that does it again on `panel` (flash or apply), quoted for a shell; a panel
// without a serial number of its own is named by the path it was chosen by. `kept_file`: the
// file that keeps the panel's settings, given back with --keep-settings.
std::string again_command(const Options& options, const PanelListing& panel, const std::string& kept_file = {});

// How flash and apply show their progress on standard error: not with --json, redrawn on a
// terminal, plain lines otherwise.
ProgressMode progress_mode(const Options& options);
// `kept`: settings to put back after the update instead of those read before it.
int flash_panel(const PanelRun& run, const FirmwarePackage& package, const std::optional<Tsettings>& kept);

// verify: whether each panel runs the package's release, from the versions listed on the bus.
int verify_panels(const Options& options, const FirmwarePackage& package, const std::vector<PanelListing>& panels,
                  Output io);

// flash and apply on several panels at once, one worker process each.
int run_workers(const Options& options, const std::vector<PanelListing>& panels, Output io);

}  // namespace tm84d::cli

// A firmware update of one panel, from the model check to the panel's return in normal mode.
#include "base/stop_requests.h"
#include "cli/choose.h"
#include "cli/json.h"
#include "cli/panel_commands.h"
#include "cli/rescue_file.h"
#include "cli/shell_word.h"
#include "panel/firmware_update.h"

namespace tm84d::cli {
namespace {

using Phase = FirmwareUpdate::Phase;

// The settings to put back after the update, and where their copy is while the panel is
// away from them: a rescue file, or none when only the hexadecimal dump on standard error
// holds them.
struct Kept {
  Tsettings record;
  std::string file;
  bool ours = false;  // a rescue file, removed once the settings are back on the panel
};

// The command that flashes the panel again, with the kept settings' file when there is one.
// A panel without a serial number of its own is named by its path: the one it was chosen by
// (such a panel is only flashed from its boot loader, so it has not moved) unless it `left`.
std::string flash_command(const PanelRun& run, const std::optional<Kept>& kept, bool left = false) {
  std::string command = "tm84d-cli flash ";
  if (has_own_serial(run.panel)) {
    command += "--serial ";
    command += shell_word(run.panel.identity.serial);
  } else {
    command += "--path ";
    command += left ? std::string("PATH") : shell_word(run.panel.path);
  }
  // Appended piece by piece: gcc 12 at -O3 takes `" " + std::string&&` for an overlapping copy.
  if (kept && !kept->file.empty()) {
    command += ' ';
    command += shell_word("--keep-settings=" + kept->file);
  }
  command += ' ';
  command += shell_word(run.options.operands.front());
  if (left && !has_own_serial(run.panel)) command += " (PATH: the panel's path as list shows it now)";
  return command;
}

// What became of a panel that stopped during the update, and how to go on.
std::string again(const PanelRun& run, const std::optional<Kept>& kept) {
  Session& s = run.session;
  const bool left = s.wait_until([&] { return !s.connected(); }, Timings{}.leave_notice, Session::Follow::changes);
  return std::string(left ? "; the panel left the bus" : "") +
         "; it stays in its boot loader and can be flashed again: " + flash_command(run, kept, left);
}

// A second stop request ends the update where it is; the step it was at, as the panel left it.
struct Abandoned {
  std::string where;
};

// Where the update was, for the words of an abandoned one.
struct UpdateStep {
  Phase phase = Phase::boot;  // boot, finish or restart: the blocks count as the boot phase
  BlockWritten last{0, 0, 0};
};

std::string step_text(const UpdateStep& step) {
  if (step.phase == Phase::finish) return "while waiting for the panel's verdict";
  if (step.phase == Phase::restart) return "after the panel confirmed the update, while it restarts";
  return step.last.of == 0 ? "while leading the panel into its boot loader"
                           : "after block " + std::to_string(step.last.block) + " of " + std::to_string(step.last.of);
}

// What a second stop request left: the step, where the panel is, and how to go on.
std::string abandoned_text(const PanelRun& run, const std::string& where, const std::optional<Kept>& kept) {
  const std::string abandoned = "abandoned at a second stop request " + where;
  switch (panel_state(run.session.link())) {
    case PanelState::firmware:
      return abandoned + "; the panel runs its firmware, version " + terminal_text(run.session.identity().version);
    case PanelState::boot_loader:
      return abandoned + "; it is left in its boot loader; flash it again: " + flash_command(run, kept);
    case PanelState::absent:
      break;
  }
  return abandoned + "; the panel is between its modes, off the bus; flash it again: " + flash_command(run, kept, true);
}

// A first stop request during the update: said once, and the update goes on.
void tell_finishing(const PanelRun& run, bool& told) {
  if (told || stop_level() != StopLevel::finish) return;
  told = true;
  const std::string line = "tm84d-cli: " + panel_name(run.panel) +
                           ": stop requested; this panel's update is finished first (a second request abandons it)";
  if (run.view != nullptr) {
    run.view->print_line(run.io.err, line);
  } else {
    run.io.err << line << std::endl;
  }
}

// Between the update's steps: a first stop request is told, a second ends the update.
void checkpoint(const PanelRun& run, const UpdateStep& step, bool& told) {
  tell_finishing(run, told);
  if (stop_level() == StopLevel::abandon) throw Abandoned{step_text(step)};
}

// Where the panel was found after its verdict did not come: it may well have restarted its
// firmware, or still be its boot loader.
std::string lost_verdict(const PanelRun& run, PanelState panel, const std::optional<Kept>& kept) {
  switch (panel) {
    case PanelState::firmware:
      return "; the panel restarted with firmware version " + terminal_text(run.session.identity().version) +
             ", so whether the update took is not known";
    case PanelState::boot_loader:
      return again(run, kept);
    case PanelState::absent:
      return "; the panel is not back on the bus";
  }
  return {};
}

// Where the kept settings are after a failure, unless the advice already gave their file.
std::string kept_note(const PanelRun& run, const std::optional<Kept>& kept, const std::string& why) {
  if (!kept) return {};
  if (kept->file.empty()) return "; its settings were printed in hexadecimal above";
  if (why.find("--keep-settings=") != std::string::npos) return {};
  return "; its settings are kept in " + terminal_text(kept->file) + ": " + flash_command(run, kept) + " puts them back";
}

// The panel's settings read and copied to a rescue file before anything else is sent, or,
// when no file can be had, printed in hexadecimal on standard error: the update goes on only
// with a copy somewhere. Empty with the run failed otherwise.
std::optional<Kept> keep_read_settings(const PanelRun& run, int& code) {
  run.event(run.make("settings"));
  const auto record = run.session.read_record();
  if (!record) {
    code = run.fail(exit_panel_failed, "no settings came back to keep; nothing was flashed");
    return std::nullopt;
  }
  const auto bytes = written_part(*record);
  const RescueFile file = write_rescue_file(run.panel.identity.serial, bytes);
  if (!file.path.empty()) {
    run.note("its settings are kept in " + terminal_text(file.path) + " until they are back on the panel");
    // The first process of several panels names the file should this process be killed.
    PanelEvent kept = run.make("settings");
    kept.file = file.path;
    run.event(kept);
    return Kept{*record, file.path, true};
  }
  run.note("its settings cannot be kept in a file (" + terminal_text(file.error) +
           "); here they are, 113 bytes in hexadecimal: " + hex_text(bytes));
  if (!run.io.err.flush()) {
    code = run.fail(exit_refused, "its settings could be kept neither in a file nor on standard error; nothing was sent");
    return std::nullopt;
  }
  return Kept{*record, {}, false};
}

// The update's steps as events, and its waits as the session's, following the panel's changes
// of mode and the messages that bring its verdict.
struct FlashState {
  UpdateStep step;
  bool told = false;  // a first stop request was told
};

// The boot, finish and restart phases as events. The first two begin on this thread's own
// steps, which are checkpoints; the restart begins with the verdict, inside the link's hand-over
// of it, so the wait that follows is its checkpoint.
void tell_phases(const PanelRun& run, FirmwareUpdate& update, FlashState& state) {
  update.observe([&run, &state](Phase phase) {
    if (phase != Phase::boot && phase != Phase::finish && phase != Phase::restart) return;
    state.step.phase = phase;
    if (phase != Phase::restart) checkpoint(run, state.step, state.told);
    run.event(run.make(phase == Phase::boot ? "boot" : phase == Phase::finish ? "finish" : "restart"));
  });
}

UpdateOutcome run_update(const PanelRun& run, const Images& images, FlashState& state) {
  Session& s = run.session;
  // The verdict is awaited for the tool's timeout, as every answer of a panel is.
  Timings timings;
  timings.verdict_wait = s.timeout();
  FirmwareUpdate update(s.link(), timings, s.timeout());
  tell_phases(run, update, state);
  const auto following = s.follow(update);
  const WaitFor wait = [&run, &s, &state](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const bool met = s.wait_until(done, timeout, Session::Follow::changes);
    checkpoint(run, state.step, state.told);
    return met;
  };
  const auto progress = [&run, &state](const BlockWritten& written) {
    state.step.last = written;
    checkpoint(run, state.step, state.told);
    PanelEvent e = run.make("write");
    e.block = written.block;
    e.of = written.of;
    e.percent = written.percent;
    run.event(e);
  };
  return update_firmware(update, images, wait, progress);
}

// Why the update did not end with the panel confirmed and back; empty when it did.
std::string update_failure(const PanelRun& run, const UpdateOutcome& outcome, const std::optional<Kept>& kept) {
  using Kind = UpdateOutcome::Kind;
  switch (outcome.kind) {
    case Kind::updated:
      return {};
    case Kind::no_boot_loader:
      return "the panel did not come back as its boot loader";
    case Kind::block_not_sent:
      return "block " + std::to_string(outcome.block) + " of " + std::to_string(outcome.blocks) + " was not sent" +
             again(run, kept);
    case Kind::verdict_not_sent:
      return "the request for the verdict was not sent" + again(run, kept);
    case Kind::failed:
      return "the panel reported that the update failed" + again(run, kept);
    case Kind::verdict_missing:
      return "no verdict from the panel within the timeout" + lost_verdict(run, outcome.panel, kept);
    case Kind::not_back:
      return "the panel confirmed the update but did not come back in normal mode";
  }
  return {};
}

// A stop before the update: nothing was sent and the settings are still on the panel, so the
// rescue file this run made goes (a file given to the run is the user's, or an earlier run's).
void drop_unused_copy(const PanelRun& run, const std::optional<Kept>& kept) {
  if (!kept || !kept->ours) return;
  if (const auto why = remove_rescue_file(kept->file); !why.empty()) {
    run.note(terminal_text(kept->file) + " could not be removed: " + why);
  }
}

}  // namespace

int flash_panel(const PanelRun& run, const FirmwarePackage& package, const std::optional<Tsettings>& from_file) {
  Session& s = run.session;
  std::optional<Kept> kept;
  if (from_file) {
    kept = Kept{*from_file, run.options.keep_file, is_rescue_file(run.options.keep_file)};
  } else if (run.options.keep_settings) {
    if (s.boot_mode()) {
      report_error(run.io, "flash", "the panel is in its boot loader, so its settings cannot be read; "
                                    "flash without --keep-settings; nothing was sent");
      return exit_refused;
    }
    int code = exit_ok;
    kept = keep_read_settings(run, code);
    if (!kept) return code;
  }
  if (s.stopping()) {
    if (!from_file) drop_unused_copy(run, kept);
    return run.fail(exit_stopped, {});
  }
  s.begin_writing();
  FlashState state;
  UpdateOutcome outcome{UpdateOutcome::Kind::updated};
  try {
    outcome = run_update(run, package.images, state);
  } catch (const Abandoned& abandoned) {
    const std::string why = abandoned_text(run, abandoned.where, kept);
    return run.fail(exit_stopped, why + kept_note(run, kept, why));
  }
  if (auto why = update_failure(run, outcome, kept); !why.empty()) {
    return run.fail(exit_panel_failed, why + kept_note(run, kept, why));
  }
  if (kept) {
    run.event(run.make("settings"));
    if (!s.write_record(kept->record)) {
      const std::string why = "the firmware is updated, but the settings were not confirmed";
      return run.fail(exit_panel_failed, why + kept_note(run, kept, why));
    }
    if (kept->ours) {
      if (const auto why = remove_rescue_file(kept->file); !why.empty()) {
        run.note("its settings are back, but " + terminal_text(kept->file) + " could not be removed: " + why);
      }
    }
  }
  PanelEvent done = run.make("done");
  done.verdict = "ok";
  done.version = s.identity().version;
  run.event(done);
  if (!run.options.json) {
    run.io.out << terminal_text(run.panel.identity.serial) << " (" << terminal_text(s.identity().name)
               << "): firmware updated, version " << terminal_text(done.version) << (kept ? ", settings kept" : "") << '\n';
  }
  return exit_ok;
}

}  // namespace tm84d::cli

// A firmware update of one panel, from the model check to the panel's return in normal mode.
#include <QDir>

#include "cli/choose.h"
#include "cli/config_write.h"
#include "cli/json.h"
#include "cli/panel_commands.h"
#include "cli/shell_word.h"
#include "panel/firmware_update.h"

namespace tm84d::cli {
namespace {

// How long a panel that stopped taking blocks gets to show that it has left the bus.
constexpr auto leave_notice = std::chrono::milliseconds(1000);

// What became of a panel that stopped during the update, and how to go on.
std::string again(const PanelRun& run) {
  Session& s = run.session;
  const bool left = s.wait_until([&] { return !s.connected(); }, leave_notice, Session::Follow::changes);
  return std::string(left ? "; the panel left the bus" : "") +
         "; it stays in its boot loader and can be flashed again: tm84d-cli flash " +
         (has_own_serial(run.panel) ? "--serial " + shell_word(run.panel.identity.serial) : std::string("--path PATH")) +
         " " + shell_word(run.options.operands.front());
}

// Where the panel was found after its verdict did not come: it may well have restarted its
// firmware, or still be its boot loader.
std::string lost_verdict(const PanelRun& run, PanelState panel) {
  switch (panel) {
    case PanelState::firmware:
      return "; the panel restarted with firmware version " + terminal_text(run.session.identity().version) +
             ", so whether the update took is not known";
    case PanelState::boot_loader:
      return again(run);
    case PanelState::absent:
      return "; the panel is not back on the bus";
  }
  return {};
}

// Kept settings that could not be put back are written beside the temporary files, so that
// nothing is lost; the path, or why that failed too.
std::string keep_file(const PanelRun& run, const Tsettings& record) {
  const QString path = QDir::temp().filePath(
      QStringLiteral("tm84d-settings-%1.cfg").arg(QString::fromStdString(run.panel.identity.serial)));
  if (const auto why = write_config(path, record); !why.empty()) return "they could not be saved either: " + why;
  return "they are saved in " + path.toStdString() + " (tm84d-cli apply puts them back)";
}

// The update's steps as events, and its waits as the session's, following the panel's changes
// of mode: the verdict is awaited from the messages that came after the finish event.
UpdateFrontEnd front_end(const PanelRun& run, std::size_t& seen) {
  Session& s = run.session;
  UpdateFrontEnd front;
  front.wait = [&s](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return s.wait_until(done, timeout, Session::Follow::changes);
  };
  front.verdict = [&s, &seen] { return s.wait_message(seen); };
  front.phase = [&run, &s, &seen](UpdateFrontEnd::Phase phase) {
    if (phase == UpdateFrontEnd::Phase::finish) seen = s.messages_seen();
    run.event(run.make(phase == UpdateFrontEnd::Phase::boot     ? "boot"
                       : phase == UpdateFrontEnd::Phase::finish ? "finish"
                                                                : "restart"));
  };
  front.progress = [&run](const BlockWritten& written) {
    PanelEvent e = run.make("write");
    e.block = written.block;
    e.of = written.of;
    e.percent = written.percent;
    run.event(e);
  };
  front.timeout = s.timeout();
  return front;
}

// Why the update did not end with the panel confirmed and back; empty when it did.
std::string update_failure(const PanelRun& run, const UpdateOutcome& outcome) {
  using Kind = UpdateOutcome::Kind;
  switch (outcome.kind) {
    case Kind::updated:
      return {};
    case Kind::no_boot_loader:
      return "the panel did not come back as its boot loader";
    case Kind::block_not_sent:
      return "block " + std::to_string(outcome.block) + " of " + std::to_string(outcome.blocks) + " was not sent" +
             again(run);
    case Kind::verdict_not_sent:
      return "the request for the verdict was not sent" + again(run);
    case Kind::failed:
      return "the panel reported that the update failed" + again(run);
    case Kind::verdict_missing:
      return "no verdict from the panel within the timeout" + lost_verdict(run, outcome.panel);
    case Kind::not_back:
      return "the panel confirmed the update but did not come back in normal mode";
  }
  return {};
}

}  // namespace

int flash_panel(const PanelRun& run, const FirmwarePackage& package) {
  Session& s = run.session;
  std::optional<Tsettings> kept;
  if (run.options.keep_settings) {
    if (s.boot_mode()) {
      report_error(run.io, "flash", "the panel is in its boot loader, so its settings cannot be read; "
                                    "flash without --keep-settings; nothing was sent");
      return exit_refused;
    }
    run.event(run.make("settings"));
    kept = s.read_record();
    if (!kept) return run.fail(exit_panel_failed, "no settings came back to keep; nothing was flashed");
  }
  std::size_t seen = 0;
  const UpdateOutcome outcome = update_firmware(s.link(), package.images, front_end(run, seen));
  if (const auto why = update_failure(run, outcome); !why.empty()) return run.fail(exit_panel_failed, why);
  if (kept) {
    run.event(run.make("settings"));
    if (!s.write_record(*kept)) {
      return run.fail(exit_panel_failed, "the firmware is updated, but the settings were not confirmed; " + keep_file(run, *kept));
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

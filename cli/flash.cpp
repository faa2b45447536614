// A firmware update of one panel, from the model check to the panel's return in normal mode.
#include <QDir>

#include "cli/choose.h"
#include "cli/config_write.h"
#include "cli/json.h"
#include "cli/panel_commands.h"
#include "cli/shell_word.h"
#include "link/commands.h"
#include "update/flash_plan.h"

namespace tm84d::cli {
namespace {

// The update window repeats cmd_boot at this pace until the panel is back as its boot loader.
constexpr auto boot_repeat = std::chrono::milliseconds(200);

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

bool into_boot_loader(const PanelRun& run) {
  Session& s = run.session;
  const auto deadline = std::chrono::steady_clock::now() + s.timeout();
  while (!(s.connected() && s.boot_mode())) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (s.connected()) s.send(cmd_boot);
    s.wait_until([&] { return s.connected() && s.boot_mode(); }, boot_repeat, Session::Follow::changes);
  }
  return true;
}

// Which block was not sent, or empty when every block went out.
std::string write_blocks(const PanelRun& run, const Images& images) {
  const auto steps = plan_blocks(images.flash.size(), images.eeprom.size());
  const int of = static_cast<int>(steps.size());
  for (int i = 0; i < of; ++i) {
    const BlockStep& step = steps[static_cast<std::size_t>(i)];
    const bool to_flash = step.image == ImageKind::flash;
    const Block block = fill_block(to_flash ? images.flash : images.eeprom, step.address);
    if (to_flash && step.address % block_bytes == 0) {
      const std::uint8_t address[] = {static_cast<std::uint8_t>(step.address >> 8),
                                      static_cast<std::uint8_t>(step.address & 0xFF)};
      run.session.send(cmd_erase, address);  // only the write decides the block's outcome
    }
    if (!run.session.send(to_flash ? cmd_write_flash : cmd_write_eep, block_payload(step.address, block))) {
      return "block " + std::to_string(i + 1) + " of " + std::to_string(of) + " was not sent";
    }
    PanelEvent e = run.make("write");
    e.block = i + 1;
    e.of = of;
    e.percent = step.progress;
    run.event(e);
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

int finish(const PanelRun& run) {
  Session& s = run.session;
  run.event(run.make("finish"));
  const std::size_t seen = s.messages_seen();
  if (!s.send(cmd_finish)) return run.fail(exit_panel_failed, "the request for the verdict was not sent" + again(run));
  const auto verdict = s.wait_message(seen);
  if (verdict == LinkMessage::update_failed) {
    return run.fail(exit_panel_failed, "the panel reported that the update failed" + again(run));
  }
  if (verdict != LinkMessage::update_succeeded) {
    return run.fail(exit_panel_failed, "no verdict from the panel within the timeout" + again(run));
  }
  return exit_ok;
}

}  // namespace

int flash_panel(const PanelRun& run, const Package& package) {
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
  run.event(run.make("boot"));
  if (!into_boot_loader(run)) return run.fail(exit_panel_failed, "the panel did not come back as its boot loader");
  if (const auto why = write_blocks(run, package.images); !why.empty()) {
    return run.fail(exit_panel_failed, why + again(run));
  }
  if (const int code = finish(run); code != exit_ok) return code;
  run.event(run.make("restart"));
  if (!s.wait_until([&] { return s.connected() && !s.boot_mode(); }, s.timeout(), Session::Follow::changes)) {
    return run.fail(exit_panel_failed, "the panel confirmed the update but did not come back in normal mode");
  }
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

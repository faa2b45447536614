// The station's worker: one panel brought to the package's release and the file's settings,
// then checked; its story as the last line on standard output (station --path P --json).
#include "cli/choose.h"
#include "cli/panel_commands.h"
#include "cli/release.h"
#include "cli/station.h"
#include "cli/station_record.h"

namespace tm84d::cli {
namespace {

// The same options as the command of one step, so that the step's events and advice are that
// command's.
Options as_command(const Options& o, const char* command, const std::string& operand) {
  Options step = o;
  step.command = command;
  step.operands = {operand};
  return step;
}

// Flashes when the panel does not run the release (or always when asked); the status, and the
// step's result in `step`.
int flash_step(const PanelRun& run, const FirmwarePackage& package, std::string& step) {
  const Options& o = run.options;
  const bool runs = !run.session.boot_mode() && same_release(run.session.identity().version, package.release);
  step = runs && !o.always_flash ? "skipped" : "failed";
  if (step == "skipped") return exit_ok;
  PanelTrack track(WorkerCommand::station);
  PanelRun tracked = run;
  tracked.track = &track;
  const int code = flash_panel(tracked, package, std::nullopt);
  // A panel that confirmed its update runs the release, whatever became of it after.
  if (code == exit_ok || track.confirmed()) step = "ok";
  return code;
}

// The status (a stop request's when one ended it), and the step's result in `step`.
int apply_step(const PanelRun& run, const Tsettings& record, std::string& step) {
  step = "failed";
  if (run.session.boot_mode()) {
    return run.fail(exit_panel_failed, "the panel is in its boot loader, so its settings cannot be written");
  }
  // From here a first stop request lets the settings be written and confirmed.
  run.session.begin_writing();
  run.event(run.make("settings"));
  if (!run.session.write_record(record)) return run.fail(exit_panel_failed, "the panel did not confirm the settings");
  step = "ok";
  return exit_ok;
}

// The version the panel reports and the record it answers a fresh poll with; why not, if not.
std::string verify_failure(Session& s, const StationInput& in) {
  if (s.boot_mode()) return "the panel is still in its boot loader";
  if (in.package && !same_release(s.identity().version, in.package->release)) {
    return "the panel runs version " + s.identity().version + ", not the package's release " + in.package->release;
  }
  if (!in.record) return {};
  const auto back = s.read_record();
  if (!back) return "no settings came back to check";
  if (written_part(*back) != written_part(*in.record)) return "the settings read back differ from the file's";
  return {};
}

int finish(const PanelRun& run, StationRecord& r, int code, const std::string& error) {
  // A stop request ended the panel's run: a first one only before anything was sent, a second
  // wherever it was; the error says which, and where the panel was left.
  r.outcome = code == exit_ok ? "ok" : code == exit_refused ? "refused" : code == exit_stopped ? "abandoned" : "failed";
  r.error = error;
  r.version_after = run.session.identity().version;
  run.io.out << result_line(r) << std::endl;
  return code;
}

}  // namespace

int provision_panel(const Options& o, const StationInput& in, Session& session, const PanelListing& panel, Output io) {
  StationRecord r = asked_steps(in.package.has_value(), in.record.has_value());
  r.serial = panel.identity.serial;
  r.path = panel.path;
  r.version_before = panel.identity.version;
  const Options flash_o = as_command(o, "flash", o.flash_package);
  const Options apply_o = as_command(o, "apply", o.apply_file);
  const PanelRun flash_run{flash_o, io, session, panel, nullptr};
  const PanelRun apply_run{apply_o, io, session, panel, nullptr};
  if (!panel.read_write) return finish(flash_run, r, flash_run.fail(exit_panel_failed, no_access_reason(panel)), first_error_message());
  // The station checks the model before it starts a worker, but the worker reads the package
  // again (it may have been replaced since), and a person may run it by hand.
  if (in.package) {
    if (auto why = model_refusal(*in.package, panel); !why.empty()) {
      why += "; nothing was sent";
      PanelEvent failed = flash_run.make("failed");
      failed.verdict = "failed";
      failed.error = why;
      flash_run.event(failed);
      report_error(io, panel_name(panel), why, &panel);
      return finish(flash_run, r, exit_refused, first_error_message());
    }
  }
  std::optional<PanelHolder> holder;
  if (!open_panel(flash_run, holder)) {
    const int code = open_failed(flash_run, holder);
    return finish(flash_run, r, code, first_error_message());
  }
  if (in.package) {
    const int code = flash_step(flash_run, *in.package, r.flash);
    if (code != exit_ok) return finish(flash_run, r, code == exit_stopped ? code : exit_panel_failed, first_error_message());
  }
  if (in.record) {
    // A stop request before the settings are begun (no flash, or none needed) starts nothing
    // more; after a flash the panel is being written and is finished.
    if (session.stopping()) {
      return finish(apply_run, r, apply_run.fail(exit_stopped, "the settings were not sent"), first_error_message());
    }
    const int code = apply_step(apply_run, *in.record, r.apply);
    if (code != exit_ok) return finish(apply_run, r, code == exit_stopped ? code : exit_panel_failed, first_error_message());
  }
  const std::string why = verify_failure(session, in);
  r.verify = why.empty() ? "ok" : "failed";
  if (!why.empty()) report_error(io, panel_name(panel), why, &panel);
  return finish(apply_run, r, why.empty() ? exit_ok : exit_panel_failed, why);
}

}  // namespace tm84d::cli

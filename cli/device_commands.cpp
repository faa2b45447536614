// Choosing the panel and the commands that read and write its settings.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>

#include "base/stop_requests.h"
#include "cli/choose.h"
#include "cli/config_write.h"
#include "cli/json.h"
#include "cli/panel_commands.h"
#include "cli/scan_place.h"
#include "cli/settings_text.h"
#include "cli/set_fields.h"
#include "cli/shell_word.h"
#include "cli/text.h"
#include "link/access_diagnosis.h"
#include "link/panel_hold.h"
#include "settings/config_file.h"
#include "settings/fields.h"

namespace tm84d::cli {
namespace {

// How often --wait looks for a panel that is not there.
constexpr auto rescan_interval = std::chrono::milliseconds(100);

// Values the window's lists have no item for, and a key held down, are refused in a file:
// the panel would get what no operator chose. Every one is named.
std::string file_refusal(const Tsettings& s) {
  std::string problems;
  const auto add = [&problems](const std::string& problem) { problems += (problems.empty() ? "" : "; ") + problem; };
  for (const OutsideList& o : outside_lists(s)) {
    add(field_path(*o.field, o.k) + " is " + std::to_string(o.value) + ", outside its list (0 to " +
        std::to_string(o.field->count() - 1) + ")");
  }
  for (const int k : pressed_keys(s)) {
    add(key_field_name(k, "pressed") + " is " + std::to_string(s.pressed[k]) + ", not 0");
  }
  return problems;
}

}  // namespace

std::variant<Tsettings, std::string> read_config(const std::string& path) {
  const auto read = read_config_file(path);
  if (const auto* error = std::get_if<ChosenFileError>(&read)) return "cannot read " + path + ": " + error->reason;
  const ConfigFile& file = std::get<ConfigFile>(read);
  if (file.bytes.size() != written_size || file.longer) {
    return path + ": a configuration file holds exactly 113 bytes";
  }
  Tsettings record{};
  overlay_written(record, file.bytes);
  if (auto problem = file_refusal(record); !problem.empty()) return path + ": " + problem;
  return record;
}

namespace {

// The settings a failed flash kept in a file, to be put back as they were read: only the size
// is checked, as the panel's own record may hold values that a file for apply may not.
std::variant<Tsettings, std::string> read_kept(const std::string& path) {
  const auto read = read_config_file(path);
  if (const auto* error = std::get_if<ChosenFileError>(&read)) return "cannot read " + path + ": " + error->reason;
  const ConfigFile& file = std::get<ConfigFile>(read);
  if (file.bytes.size() != written_size || file.longer) return path + ": a configuration file holds exactly 113 bytes";
  Tsettings record{};
  overlay_written(record, file.bytes);
  return record;
}

// Only a regular file is written, or a new one made: what else stands at the name (a FIFO, a
// device, a folder, a link to nothing, a link another user planted in a shared folder) is
// refused before the panel is touched, --force or not. What was found is what the write later
// expects to find.
std::variant<ChosenName, std::string> save_target(const std::string& path, bool force) {
  auto looked = look_at_chosen_name(path);
  if (const auto* refused = std::get_if<ChosenNameRefusal>(&looked)) {
    if (refused->error == ENOENT) return path + " is a symbolic link to nothing";
    if (refused->error == EISDIR) return path + " is a folder";
    if (refused->error == 0) return path + " is not a regular file; only a regular file is written";
    return path + ": " + refused->reason;
  }
  if (std::get<ChosenName>(looked).exists && !force) return path + " exists; give --force to replace it";
  return std::get<ChosenName>(looked);
}

int list(Session& session, const Options& o, Output io) {
  const auto panels = session.panels();
  if (panels.empty()) {
    if (const std::string why = scan_failure(); !why.empty()) {
      report_error(io, "list", "the scan failed: " + why);
      return exit_scan_failed;
    }
  }
  if (o.json) {
    io.out << "{\"panels\": [";
    for (std::size_t i = 0; i < panels.size(); ++i) {
      const PanelListing& p = panels[i];
      io.out << (i ? ", " : "") << "{\"path\": " << json_string(p.path) << ", \"model\": " << json_string(p.identity.name)
             << ", \"serial\": " << json_string(p.identity.serial) << ", \"version\": " << json_string(p.identity.version)
             << ", \"mode\": " << (p.boot_loader ? "\"boot-loader\"" : "\"normal\"")
             << ", \"access\": " << (p.read_write ? "\"read-write\"" : "\"none\"");
      if (!p.read_write && is_permission_error(p.access_error)) {
        io.out << ", \"remedy\": " << json_string(access_remedy().english);
      } else if (!p.read_write) {
        io.out << ", \"error\": " << json_string(english_error_text(p.access_error));
      }
      io.out << "}";
    }
    io.out << "]}\n";
    return exit_ok;
  }
  // Not a result but a remark: standard output stays empty for a script that reads it.
  if (panels.empty()) io.err << "No panel found.\n";
  for (const PanelListing& p : panels) io.out << panel_line(p) << '\n';
  for (const PanelListing& p : panels) {
    if (!p.read_write) io.out << terminal_text(p.path) << ": " << no_access_reason(p) << '\n';
  }
  return exit_ok;
}

void confirm_line(const PanelRun& run, const std::string& text) {
  if (run.options.json) {
    run.io.out << "{\"path\": " << json_string(run.panel.path) << ", \"serial\": " << json_string(run.panel.identity.serial)
               << ", \"done\": " << json_string(run.options.command) << "}\n";
  } else {
    run.io.out << panel_name(run.panel) << ": " << text << '\n';
  }
}

int show(const PanelRun& run) {
  const auto record = run.session.read_record();
  if (!record) return run.fail(exit_panel_failed, "no settings came back");
  print_settings(run.io.out, *record, run.options.json);
  return exit_ok;
}

int set(const PanelRun& run) {
  auto record = run.session.read_record();
  if (!record) return run.fail(exit_panel_failed, "no settings came back");
  for (const std::string& assignment : run.options.operands) apply_assignment(*record, assignment);
  if (run.session.stopping()) return run.fail(exit_stopped, {});
  run.session.begin_writing();
  if (!run.session.write_record(*record)) return run.fail(exit_panel_failed, "the panel did not confirm the settings");
  confirm_line(run, "settings written and read back");
  return exit_ok;
}

int save(const PanelRun& run, const ChosenName& target) {
  const auto record = run.session.read_record();
  if (!record) return run.fail(exit_panel_failed, "no settings came back");
  const std::string& path = run.options.operands.front();
  if (const auto why = write_config(target, *record); !why.empty()) {
    report_error(run.io, "cannot write " + path, why);
    return exit_refused;
  }
  confirm_line(run, "settings saved to " + path);
  return exit_ok;
}

int press(const PanelRun& run, int k) {
  auto record = run.session.read_record();
  if (!record) return run.fail(exit_panel_failed, "no settings came back");
  set_pressed(*record, k, true);
  if (run.session.stopping()) return run.fail(exit_stopped, {});
  run.session.begin_writing();
  if (!run.session.write_record(*record)) return run.fail(exit_panel_failed, "the panel did not confirm the press");
  set_pressed(*record, k, false);
  if (!run.session.write_record(*record)) {
    return run.fail(exit_panel_failed, "the panel did not confirm the release; the key may still be held");
  }
  confirm_line(run, "key " + std::to_string(k + 1) + " pressed and released");
  return exit_ok;
}

// A line from standard input, or nothing when it ends or a stop request comes first.
std::optional<std::string> answer_line() {
  pollfd fds[] = {{STDIN_FILENO, POLLIN, 0}, {stop_request_fd(), POLLIN, 0}};
  while (stop_level() == StopLevel::none) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents == 0) continue;
    std::string answer;
    if (!std::getline(std::cin, answer)) break;
    return answer;
  }
  return std::nullopt;
}

bool confirmed(const PanelRun& run) {
  if (run.options.yes) return true;
  run.io.err << "Put the factory settings on panel " << panel_name(run.panel) << "? [y/N] " << std::flush;
  const auto answer = answer_line();
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

int reset(const PanelRun& run) {
  const bool yes = confirmed(run);
  if (run.session.stopping()) return run.fail(exit_stopped, {});
  if (!yes) {
    report_error(run.io, "reset", "not confirmed; nothing was sent (give --yes to skip the question)");
    return exit_refused;
  }
  run.session.begin_writing();
  if (run.session.boot_mode()) {
    const std::size_t seen = run.session.messages_seen();
    if (!run.session.reset_settings()) return run.fail(exit_panel_failed, "the reset request was not sent");
    const auto message = run.session.wait_message(seen);
    if (message != LinkMessage::settings_reset) return run.fail(exit_panel_failed, "the boot loader did not confirm the reset");
  } else if (!run.session.write_record(factory_settings())) {
    return run.fail(exit_panel_failed, "the panel did not confirm the factory settings");
  }
  confirm_line(run, "factory settings put on the panel");
  return exit_ok;
}

int apply(const PanelRun& run, const Tsettings& file_record) {
  run.session.begin_writing();
  run.event(run.make("settings"));
  if (!run.session.write_record(file_record)) return run.fail(exit_panel_failed, "the panel did not confirm the settings");
  PanelEvent done = run.make("done");
  done.verdict = "ok";
  run.event(done);
  if (!run.options.json) run.io.out << panel_name(run.panel) << ": configuration written and read back\n";
  return exit_ok;
}

// The panels chosen; with --wait a panel that is not there (another process may be taking it
// through its boot loader) is looked for again until the timeout.
// A bus that cannot be used (gone, or another user's) lists no panel either: the refusal says why.
Choice with_scan_failure(Choice choice) {
  if (choice.code != exit_no_panel) return choice;
  if (const std::string why = scan_failure(); !why.empty()) choice.error += ": " + why;
  return choice;
}

Choice choose(Session& session, const Options& o) {
  Choice choice = choose_panels(session.panels(), o);
  if (!o.wait || choice.code != exit_no_panel) return with_scan_failure(std::move(choice));
  auto next_scan = std::chrono::steady_clock::now();
  session.wait_until(
      [&] {
        if (std::chrono::steady_clock::now() < next_scan) return false;
        next_scan += rescan_interval;
        choice = choose_panels(session.panels(), o);
        return choice.code != exit_no_panel;
      },
      o.timeout, Session::Follow::changes);
  return with_scan_failure(std::move(choice));
}

}  // namespace

bool open_panel(const PanelRun& run, std::optional<PanelHolder>& holder) {
  Session& s = run.session;
  if (s.open(run.panel)) return true;
  holder = s.held_by();
  // A panel that moved since it was listed may be off the bus between its modes: waited for
  // too, as its holder brings it back.
  if (!run.options.wait || (!holder && !s.moved())) return false;
  return s.wait_until(
      [&] {
        if (s.held_by()) holder = s.held_by();
        return s.connected();
      },
      s.timeout(), Session::Follow::changes);
}

int open_failed(const PanelRun& run, const std::optional<PanelHolder>& holder) {
  if (!holder) return run.fail(exit_panel_failed, "the panel could not be opened");
  if (!holder->problem.empty()) {
    return run.fail(exit_panel_failed, "the panel's lock cannot be taken: " + holder->problem + "; nothing was sent");
  }
  if (run.options.wait) {
    return run.fail(exit_held, "the panel is still in use by " + holder_text(*holder) + " after the timeout; nothing was sent");
  }
  return run.fail(exit_held, "the panel is in use by " + holder_text(*holder) +
                                 "; nothing was sent; try again when it is free, or give --wait to wait for it");
}

namespace {

// What a stop request left of a panel whose command it ended.
std::string stopped_text(const PanelRun& run, const std::string& why) {
  if (!run.session.writing()) return "not started: stopped by request before anything was sent; the panel is as it was";
  if (run.options.command == "flash") return why;  // flash says where the update stopped
  std::string text = "abandoned at a second stop request: " + why;
  if (run.options.command == "apply") {
    text += "; whether it holds the file's settings is not known: " + again_command(run.options, run.panel);
  }
  return text;
}

// Why `panel` is refused before anything is sent; empty when it is not.
std::string panel_refusal(const Options& o, const Prepared& ready, const PanelListing& panel) {
  if (ready.package) {
    if (auto why = model_refusal(*ready.package, panel); !why.empty()) return why;
  }
  if (o.keep_settings && o.keep_file.empty() && panel.boot_loader) {
    return "the panel " + panel_name(panel) +
           " is in its boot loader, so its settings cannot be read; flash it without --keep-settings";
  }
  return {};
}

// A panel's failed event under --json, for a panel that is sent nothing.
void failed_event(const Options& o, const PanelListing& panel, const std::string& why, Output io) {
  if (!o.json || (o.command != "flash" && o.command != "apply")) return;
  PanelEvent failed;
  failed.path = panel.path;
  failed.serial = panel.identity.serial;
  failed.phase = "failed";
  failed.verdict = "failed";
  failed.error = why;
  io.out << event_json(failed) << std::endl;
}

// Every chosen panel is checked before any is touched: each refused one is named, and then none
// is sent anything. Every chosen panel gets its final word (a failed event under --json and a
// line), so a script sees what became of each; the refusal stays the run's first failure.
bool refuse_any(const Options& o, const Prepared& ready, const std::vector<PanelListing>& panels, Output io) {
  std::vector<std::string> refusals;
  for (const PanelListing& p : panels) refusals.push_back(panel_refusal(o, ready, p));
  if (std::all_of(refusals.begin(), refusals.end(), [](const std::string& why) { return why.empty(); })) return false;
  for (std::size_t i = 0; i < panels.size(); ++i) {
    if (refusals[i].empty()) continue;
    failed_event(o, panels[i], refusals[i] + "; nothing was sent to any panel", io);
    report_error(io, o.command, refusals[i] + "; nothing was sent to any panel", &panels[i]);
  }
  const std::string not_started = "not started: another chosen panel was refused; nothing was sent";
  for (std::size_t i = 0; i < panels.size(); ++i) {
    if (!refusals[i].empty()) continue;
    failed_event(o, panels[i], not_started, io);
    io.err << "tm84d-cli: " << o.command << ": " << panel_name(panels[i]) << ": " << not_started << '\n';
  }
  return true;
}

}  // namespace

std::variant<Prepared, std::string> prepare(const Options& o) {
  Prepared prepared;
  if (o.command == "set") {
    for (const std::string& assignment : o.operands) {
      if (auto why = apply_assignment(prepared.record, assignment); !why.empty()) return why;
    }
  } else if (o.command == "press") {
    const std::string& key = o.operands.front();
    const auto k = key_of_number(key);
    if (!k) return concat("the key is a number from 1 to ", std::to_string(key_count), ", not \"", key, "\"");
    prepared.key = *k;
  } else if (o.command == "save") {
    auto target = save_target(o.operands.front(), o.force);
    if (auto* why = std::get_if<std::string>(&target)) return *why;
    prepared.save_target = std::get<ChosenName>(std::move(target));
  } else if (o.command == "apply") {
    auto read = read_config(o.operands.front());
    if (auto* why = std::get_if<std::string>(&read)) return *why;
    prepared.record = std::get<Tsettings>(read);
  } else if (o.command == "flash" || o.command == "verify") {
    auto read = read_package_file(o.operands.front());
    if (auto* refused = std::get_if<PackageRefusal>(&read)) return refused->what + ": " + refused->why;
    prepared.package = std::get<FirmwarePackage>(std::move(read));
    if (o.command == "verify" && prepared.package->release.empty()) {
      return o.operands.front() + ": the package names no release (its header has no VERSION=)";
    }
    if (!o.keep_file.empty()) {
      auto kept = read_kept(o.keep_file);
      if (auto* why = std::get_if<std::string>(&kept)) return *why;
      prepared.kept = std::get<Tsettings>(kept);
    }
  }
  return prepared;
}

std::string model_refusal(const FirmwarePackage& package, const PanelListing& panel) {
  if (package_fits(package, panel.identity.name)) return {};
  return "the package is for " + json_string(package.name) + ", the panel " + panel_name(panel) + " is " +
         json_string(panel.identity.name);
}

PanelEvent PanelRun::make(std::string phase) const {
  PanelEvent e;
  e.path = panel.path;
  e.serial = panel.identity.serial;
  e.phase = std::move(phase);
  return e;
}

void PanelRun::event(PanelEvent e) const {
  if (options.json) io.out << event_json(e) << std::endl;
  if (view != nullptr) view->show(0, e);
  if (track != nullptr) track->take(e);
}

int PanelRun::fail(int code, const std::string& why) const {
  PanelEvent failed = make("failed");
  failed.verdict = "failed";
  failed.error = why;
  // A wait that a stop request ended is no fault of the panel's: say what the request left.
  if (session.stopping()) {
    code = exit_stopped;
    failed.error = stopped_text(*this, why);
  }
  // The event first: a progress line drawn after the message would be drawn over it.
  if (options.command == "flash" || options.command == "apply") event(failed);
  report_error(io, panel_name(panel), failed.error, &panel);
  return code;
}

void PanelRun::note(const std::string& text) const {
  const std::string line = "tm84d-cli: " + panel_name(panel) + ": " + text;
  if (view != nullptr) {
    view->print_line(io.err, line);
  } else {
    io.err << line << '\n';
  }
}

ProgressMode progress_mode(const Options& o) {
  if (o.json) return ProgressMode::none;
  return ::isatty(STDERR_FILENO) ? ProgressMode::terminal : ProgressMode::plain;
}

std::string again_command(const Options& o, const PanelListing& panel, const std::string& kept_file) {
  return "tm84d-cli " + o.command + " " +
         (has_own_serial(panel) ? "--serial " + shell_word(panel.identity.serial) : "--path " + shell_word(panel.path)) +
         (kept_file.empty() ? "" : " " + shell_word("--keep-settings=" + kept_file)) + " " + shell_word(o.operands.front());
}

int run_on_panel(const PanelRun& run, const Prepared& prepared) {
  const std::string& command = run.options.command;
  if (run.session.stopping()) return run.fail(exit_stopped, {});
  if (command == "flash") return flash_panel(run, *prepared.package, prepared.kept);
  if (run.session.boot_mode() && command != "reset") {
    return run.fail(exit_panel_failed, "the panel is in its boot loader; flash it (tm84d-cli flash) to bring it back");
  }
  if (command == "show") return show(run);
  if (command == "set") return set(run);
  if (command == "save") return save(run, *prepared.save_target);
  if (command == "press") return press(run, prepared.key);
  if (command == "reset") return reset(run);
  return apply(run, prepared.record);
}

int run_device_command(const Options& o, Output io) {
  const auto prepared = prepare(o);
  if (const auto* why = std::get_if<std::string>(&prepared)) {
    report_error(io, o.command, *why);
    return exit_refused;
  }
  Session session(o.timeout);
  if (!session.start()) {
    report_error(io, "cannot load the HID library", session.error());
    return exit_panel_failed;
  }
  if (o.command == "list") return list(session, o, io);
  const Choice choice = choose(session, o);
  if (choice.code != exit_ok) {
    report_error(io, o.command, choice.error);
    return choice.code;
  }
  const Prepared& ready = std::get<Prepared>(prepared);
  if (refuse_any(o, ready, choice.panels, io)) return exit_refused;
  if (o.command == "verify") return verify_panels(o, *ready.package, choice.panels, io);
  if (choice.panels.size() > 1) return run_workers(o, choice.panels, io);
  const PanelListing& panel = choice.panels.front();
  std::optional<ProgressView> view;
  if (o.command == "flash" || o.command == "apply") {
    view.emplace(io.err, progress_mode(o), std::vector<std::string>{panel.identity.serial});
  }
  const PanelRun run{o, io, session, panel, view ? &*view : nullptr};
  if (!panel.read_write) return run.fail(exit_panel_failed, no_access_reason(panel));
  if (run.session.stopping()) return run.fail(exit_stopped, {});
  std::optional<PanelHolder> holder;
  if (!open_panel(run, holder)) return open_failed(run, holder);
  return run_on_panel(run, ready);
}

}  // namespace tm84d::cli

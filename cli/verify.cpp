// verify: whether each chosen panel runs the package's release. Only the versions the panels
// report on the bus are read, so no panel is opened and no worker is needed.
#include "cli/choose.h"
#include "cli/json.h"
#include "cli/panel_commands.h"
#include "cli/release.h"

namespace tm84d::cli {
namespace {

struct Verdict {
  int code = exit_ok;
  std::string why;  // what the panel runs instead, empty when it runs the release
};

Verdict verdict(const PanelListing& panel, const std::string& release) {
  if (!panel.read_write) return {exit_panel_failed, no_access_reason(panel)};
  if (panel.boot_loader) {
    return {exit_other_version, "the panel is in its boot loader, so it runs no firmware, not release " + terminal_text(release)};
  }
  if (same_release(panel.identity.version, release)) return {};
  return {exit_other_version, "runs version " + terminal_text(panel.identity.version) + ", not the package's release " +
                                  terminal_text(release)};
}

void print_json(const std::vector<PanelListing>& panels, const std::vector<Verdict>& verdicts,
                const std::string& release, Output io) {
  io.out << "{\"release\": " << json_string(release) << ", \"panels\": [";
  for (std::size_t i = 0; i < panels.size(); ++i) {
    const PanelListing& p = panels[i];
    io.out << (i ? ", " : "") << "{\"path\": " << json_string(p.path) << ", \"serial\": " << json_string(p.identity.serial)
           << ", \"version\": " << json_string(p.identity.version)
           << ", \"mode\": " << (p.boot_loader ? "\"boot-loader\"" : "\"normal\"")
           << ", \"runs_release\": " << (verdicts[i].code == exit_ok ? "true" : "false") << "}";
  }
  io.out << "]}\n";
}

}  // namespace

int verify_panels(const Options& o, const FirmwarePackage& package, const std::vector<PanelListing>& panels, Output io) {
  std::vector<Verdict> verdicts;
  int code = exit_ok;
  for (const PanelListing& p : panels) {
    verdicts.push_back(verdict(p, package.release));
    const Verdict& v = verdicts.back();
    if (v.code != exit_ok) {
      report_error(io, panel_name(p), v.why, &p);
      if (code == exit_ok) code = v.code;
    } else if (!o.json) {
      io.out << panel_name(p) << ": runs release " << terminal_text(package.release) << '\n';
    }
  }
  if (o.json) print_json(panels, verdicts, package.release, io);
  return code;
}

}  // namespace tm84d::cli

#include "cli/choose.h"

#include <algorithm>

#include "cli/commands.h"
#include "cli/json.h"
#include "link/access_diagnosis.h"

namespace tm84d::cli {
namespace {

std::string panel_list(const std::vector<PanelListing>& panels) {
  std::string text;
  for (const PanelListing& p : panels) text += "\n  " + panel_line(p);
  return text;
}

Choice failed(int code, std::string error) { return {{}, code, std::move(error)}; }

}  // namespace

std::string panel_line(const PanelListing& p) {
  return terminal_text(p.path) + "  " + terminal_text(p.identity.name) + "  " + terminal_text(p.identity.serial) +
         "  " + terminal_text(p.identity.version) + "  " +
         (p.boot_loader ? "boot-loader" : "normal") + "  " + (p.read_write ? "read-write" : "no-access");
}

std::string no_access_reason(const PanelListing& p) {
  if (is_permission_error(p.access_error)) {
    return "found but not accessible: " + std::string(access_remedy().english);
  }
  return "found but cannot be opened: " + english_error_text(p.access_error);
}

std::string panel_name(const PanelListing& p) {
  return terminal_text(p.identity.serial) + " (" + terminal_text(p.path) + ")";
}

bool has_own_serial(const PanelListing& p) { return !p.identity.serial.empty() && p.identity.serial != "---"; }

Choice choose_panels(const std::vector<PanelListing>& found, const Options& o) {
  if (found.empty()) return failed(exit_no_panel, "no panel found");
  if (!o.path.empty()) {
    const auto it = std::find_if(found.begin(), found.end(), [&](const auto& p) { return p.path == o.path; });
    if (it == found.end()) return failed(exit_no_panel, "no panel at " + o.path + "; found:" + panel_list(found));
    return {{*it}, exit_ok, {}};
  }
  if (o.all) return {found, exit_ok, {}};
  if (o.serials.empty()) {
    if (found.size() == 1) return {found, exit_ok, {}};
    return failed(exit_ambiguous, "several panels found; choose one with --serial or --path:" + panel_list(found));
  }
  Choice choice;
  for (const std::string& serial : o.serials) {
    std::vector<PanelListing> same;
    std::copy_if(found.begin(), found.end(), std::back_inserter(same),
                 [&](const auto& p) { return p.identity.serial == serial; });
    if (same.empty()) return failed(exit_no_panel, "no panel with serial number " + serial + "; found:" + panel_list(found));
    if (same.size() > 1) {
      return failed(exit_ambiguous, "several panels have serial number " + serial + "; choose with --path:" + panel_list(same));
    }
    const bool twice = std::any_of(choice.panels.begin(), choice.panels.end(),
                                   [&](const auto& p) { return p.path == same.front().path; });
    if (!twice) choice.panels.push_back(same.front());
  }
  return choice;
}

}  // namespace tm84d::cli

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

std::vector<PanelListing> twins(const std::vector<PanelListing>& found, const PanelListing& panel) {
  std::vector<PanelListing> same;
  if (!has_own_serial(panel)) return same;
  std::copy_if(found.begin(), found.end(), std::back_inserter(same), [&](const PanelListing& p) {
    return p.path != panel.path && p.identity.serial == panel.identity.serial;
  });
  return same;
}

namespace {

// A flash follows its panel by the serial number through the boot loader and back, where the
// panel gets a new path; with a twin on the bus the returning panel could be either, so the
// only sound advice is to leave one of them. Other commands stay on the path they were given.
Choice shared_serial(const Options& o, const PanelListing& panel, const std::vector<PanelListing>& same) {
  std::vector<PanelListing> all = {panel};
  all.insert(all.end(), same.begin(), same.end());
  const std::string advice =
      o.command == "flash"
          ? "; nothing was sent; a panel is followed by its serial number into its boot loader and back, so these "
            "cannot be told apart: disconnect all but one of them, then flash that one"
          : "; nothing was sent; choose each with --path";
  return failed(exit_ambiguous,
                "several panels have serial number " + terminal_text(panel.identity.serial) + advice + ":" + panel_list(all));
}

Choice by_paths(const std::vector<PanelListing>& found, const Options& o) {
  Choice choice;
  for (const std::string& path : o.paths) {
    const auto it = std::find_if(found.begin(), found.end(), [&](const auto& p) { return p.path == path; });
    if (it == found.end()) return failed(exit_no_panel, "no panel at " + terminal_text(path) + "; found:" + panel_list(found));
    const bool twice = std::any_of(choice.panels.begin(), choice.panels.end(), [&](const auto& p) { return p.path == path; });
    if (!twice) choice.panels.push_back(*it);
  }
  return choice;
}

Choice by_serials(const std::vector<PanelListing>& found, const Options& o) {
  Choice choice;
  for (const std::string& serial : o.serials) {
    const auto it = std::find_if(found.begin(), found.end(), [&](const auto& p) { return p.identity.serial == serial; });
    if (it == found.end()) {
      return failed(exit_no_panel, "no panel with serial number " + terminal_text(serial) + "; found:" + panel_list(found));
    }
    const bool twice = std::any_of(choice.panels.begin(), choice.panels.end(), [&](const auto& p) { return p.path == it->path; });
    if (!twice) choice.panels.push_back(*it);
  }
  return choice;
}

// The panels the options name, before the check of shared serial numbers.
Choice named(const std::vector<PanelListing>& found, const Options& o) {
  if (!o.paths.empty()) return by_paths(found, o);
  if (o.all) return {found, exit_ok, {}};
  if (!o.serials.empty()) return by_serials(found, o);
  if (found.size() == 1) return {found, exit_ok, {}};
  return failed(exit_ambiguous, "several panels found; choose one with --serial or --path:" + panel_list(found));
}

}  // namespace

Choice choose_panels(const std::vector<PanelListing>& found, const Options& o) {
  if (found.empty()) return failed(exit_no_panel, "no panel found");
  Choice choice = named(found, o);
  // A panel chosen by its path is that panel; one chosen by its serial number, or with --all,
  // is only sure when no other panel reports the same number, and a flash needs that anyway.
  const bool by_path = !o.paths.empty() || (o.serials.empty() && !o.all);
  for (const PanelListing& panel : choice.panels) {
    const auto same = twins(found, panel);
    if (!same.empty() && (!by_path || o.command == "flash")) return shared_serial(o, panel, same);
  }
  return choice;
}

}  // namespace tm84d::cli

/*
 * Compares two dotted versions by number rather than by spelling, so both sides are parsed first
 * and the raw texts decide only when either one fails to parse.
 */
#include "cli/release.h"

#include <charconv>
#include <optional>
#include <utility>

namespace tm84d::cli {
namespace {

std::optional<unsigned> decimal(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters: for "2.3.1" the part after the first point is
  // "3.1", parsing stops at its point, and the whole text counts as unparsed.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::pair<unsigned, unsigned>> major_minor(std::string_view text) {
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return std::nullopt;
  const auto major = decimal(text.substr(0, point));
  const auto minor = decimal(text.substr(point + 1));
  if (!major || !minor) return std::nullopt;
  return std::pair{*major, *minor};
}

}  // namespace

bool same_release(std::string_view panel_version, std::string_view package_release) {
  const auto panel = major_minor(panel_version);
  const auto package = major_minor(package_release);
  if (panel && package) return *panel == *package;
  return panel_version == package_release;
}

}  // namespace tm84d::cli

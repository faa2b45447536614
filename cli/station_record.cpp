/*
 * Builds and reads the JSON that carries a panel's outcome from the worker to the station and on
 * to the log. Both kinds of line share one run of fields, and parse_result looks up the same keys
 * by name, so a key renamed on one side must be renamed on the other.
 */
#include "cli/station_record.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "cli/json.h"

namespace tm84d::cli {
namespace {

// The fields both lines share, without braces.
std::string fields(const StationRecord& r) {
  // Starts and ends without a comma, so that each caller can put its own members around it.
  std::string text;
  text.append("\"serial\": ").append(json_string(r.serial));
  text.append(", \"path\": ").append(json_string(r.path));
  text.append(", \"version_before\": ").append(json_string(r.version_before));
  text.append(", \"version_after\": ").append(json_string(r.version_after));
  text.append(", \"steps\": {\"flash\": ").append(json_string(r.flash));
  text.append(", \"apply\": ").append(json_string(r.apply));
  text.append(", \"verify\": ").append(json_string(r.verify)).append("}");
  text.append(", \"outcome\": ").append(json_string(r.outcome));
  text.append(", \"error\": ").append(json_string(r.error));
  return text;
}

}  // namespace

StationRecord asked_steps(bool flash, bool apply) {
  StationRecord r;
  if (flash) r.flash = "not-reached";
  if (apply) r.apply = "not-reached";
  return r;
}

std::string result_line(const StationRecord& record) {
  std::string line = "{\"result\": {";
  return line.append(fields(record)).append("}}");
}

std::optional<StationRecord> parse_result(std::string_view line) {
  const auto doc = QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size())));
  // Text that is not JSON gives a null document and a missing key an undefined value, so both fail
  // these tests.
  if (!doc.isObject() || !doc.object().value(QStringLiteral("result")).isObject()) return std::nullopt;
  const QJsonObject o = doc.object().value(QStringLiteral("result")).toObject();
  const QJsonObject steps = o.value(QStringLiteral("steps")).toObject();
  // A missing or non-string value reads as empty text, which then also replaces a default such as
  // "not-asked".
  const auto text = [](const QJsonObject& from, const char* key) {
    return from.value(QLatin1String(key)).toString().toStdString();
  };
  StationRecord r;
  r.serial = text(o, "serial");
  r.path = text(o, "path");
  r.version_before = text(o, "version_before");
  r.version_after = text(o, "version_after");
  r.flash = text(steps, "flash");
  r.apply = text(steps, "apply");
  r.verify = text(steps, "verify");
  r.outcome = text(o, "outcome");
  r.error = text(o, "error");
  return r;
}

std::string log_line(const StationRecord& record, std::string_view time, double seconds) {
  // Three decimals, later appended as a bare JSON number: 2.5 becomes 2.500.
  char taken[32];
  std::snprintf(taken, sizeof taken, "%.3f", seconds);
  std::string line = "{\"time\": ";
  return line.append(json_string(time)).append(", ").append(fields(record)).append(", \"seconds\": ").append(taken).append("}");
}

}  // namespace tm84d::cli

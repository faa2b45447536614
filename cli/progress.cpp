/*
 * Carries panel progress as one-line JSON and draws it for a person. event_json writes an event;
 * take_lines and parse_event cut a byte stream into lines and rebuild the events. ProgressView
 * keeps a phase and a text for each panel by index, and prints either a line at each change of
 * phase or a block of lines rewritten in place. drawn_ tells whether that block stands right above
 * the cursor, which decides whether a drawing first moves up.
 */
#include "cli/progress.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/json.h"
#include "cli/text.h"

namespace tm84d::cli {
namespace {

constexpr int bar_width = 30;

std::string describe(const PanelEvent& e) {
  if (e.phase == "write") {
    // Integer division rounds down: 50 percent fills 15 of 30 places, 99 fills 29, and the bar is
    // full only at 100.
    const int filled = e.percent * bar_width / 100;
    return concat("[", std::string(static_cast<std::size_t>(filled), '#'),
                  std::string(static_cast<std::size_t>(bar_width - filled), '.'), "] ", std::to_string(e.percent),
                  "%  block ", std::to_string(e.block), " of ", std::to_string(e.of));
  }
  if (e.phase == "boot") return "leading the panel into its boot loader";
  if (e.phase == "settings") return "reading or writing the settings";
  if (e.phase == "finish") return "waiting for the panel's verdict";
  if (e.phase == "restart") return "waiting for the panel in normal mode";
  if (e.phase == "done") return e.version.empty() ? "done" : "done, firmware " + terminal_text(e.version);
  if (e.phase == "failed") return "FAILED: " + terminal_text(e.error);
  return terminal_text(e.phase);
}

}  // namespace

// Block numbers appear only for "write", and empty texts are left out. No newline is added; the
// writer must end the line for take_lines to find it.
std::string event_json(const PanelEvent& e) {
  std::string text = "{\"path\": " + json_string(e.path) + ", \"serial\": " + json_string(e.serial) +
                     ", \"phase\": " + json_string(e.phase);
  if (e.phase == "write") {
    text += ", \"block\": " + std::to_string(e.block) + ", \"of\": " + std::to_string(e.of) +
            ", \"percent\": " + std::to_string(e.percent);
  }
  if (!e.verdict.empty()) text += ", \"verdict\": " + json_string(e.verdict);
  if (!e.version.empty()) text += ", \"version\": " + json_string(e.version);
  if (!e.error.empty()) text += ", \"error\": " + json_string(e.error);
  if (!e.file.empty()) text += ", \"file\": " + json_string(e.file);
  return text + "}";
}

std::vector<std::string> take_lines(QByteArray& buffer) {
  std::vector<std::string> lines;
  // Removing a line shifts the rest, so the search restarts at the front: "a\nb\nc" gives "a" and
  // "b" and leaves "c" until its newline arrives.
  for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
    lines.emplace_back(buffer.constData(), static_cast<std::size_t>(end));
    buffer.remove(0, end + 1);
  }
  return lines;
}

std::optional<PanelEvent> parse_event(std::string_view line) {
  const auto doc = QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size())));
  if (!doc.isObject() || !doc.object().contains(QStringLiteral("phase"))) return std::nullopt;
  const QJsonObject o = doc.object();
  // A key that is absent or of another type reads as an empty text or 0, which restores what
  // event_json left out.
  const auto text = [&](const char* key) { return o.value(QLatin1String(key)).toString().toStdString(); };
  const auto number = [&](const char* key) { return o.value(QLatin1String(key)).toInt(); };
  PanelEvent e;
  e.path = text("path");
  e.serial = text("serial");
  e.phase = text("phase");
  e.block = number("block");
  e.of = number("of");
  e.percent = number("percent");
  e.verdict = text("verdict");
  e.version = text("version");
  e.error = text("error");
  e.file = text("file");
  return e;
}

ProgressView::ProgressView(std::ostream& err, ProgressMode mode, std::vector<std::string> panels)
    : err_(err), mode_(mode), phases_(panels.size()), names_(std::move(panels)), lines_(names_.size()) {
  for (std::string& name : names_) name = terminal_text(name);
}

void ProgressView::show(std::size_t panel, const PanelEvent& event) {
  if (mode_ == ProgressMode::none || panel >= lines_.size()) return;
  if (mode_ == ProgressMode::plain) {
    // A phase is printed once, so the many "write" events do not fill a log.
    if (phases_[panel] == event.phase) return;
    phases_[panel] = event.phase;
    err_ << names_[panel] << "  " << (event.phase == "write" ? "writing the blocks" : describe(event)) << std::endl;
    return;
  }
  lines_[panel] = describe(event);
  draw();
}

void ProgressView::print_line(std::ostream& out, const std::string& line) {
  // With no block above the cursor there is nothing to clear or redraw.
  if (mode_ != ProgressMode::terminal || !drawn_) {
    out << line << std::endl;
    return;
  }
  // Up to the first panel's line and clear to the end of the screen, then the line, then the
  // panels' lines again where they now start.
  err_ << "\x1b[" << lines_.size() << "F\x1b[J" << std::flush;
  // Two streams may share the terminal, so each is flushed before the other writes, or the output
  // could arrive out of order.
  out << line << std::endl;
  // The block now starts below the printed line; left true, draw would move up and overwrite that
  // line.
  drawn_ = false;
  draw();
}

void ProgressView::draw() {
  // Back to the first panel's line, then every line rewritten and cleared to its end.
  if (drawn_) err_ << "\x1b[" << lines_.size() << "F";
  // Each panel's line ends in a newline, so the cursor rests one line below the block and moving
  // up lines_.size() lines reaches its top.
  for (std::size_t i = 0; i < lines_.size(); ++i) err_ << names_[i] << "  " << lines_[i] << "\x1b[K\n";
  err_.flush();
  drawn_ = true;
}

}  // namespace tm84d::cli

/*
 * Keeps the live lines, recent outcomes and counts of the station, and prints them as the mode
 * asks. A panel's change updates this state first, then prints a line or redraws the whole block;
 * drawn_ links one redraw to the next by telling how far up the cursor must go. In a mode that is
 * neither plain nor terminal, the state is kept but nothing is written.
 */
#include "cli/station_view.h"

#include <algorithm>

#include "cli/json.h"

namespace tm84d::cli {
namespace {

// How many outcomes the terminal keeps in view.
constexpr std::size_t last_shown = 5;

}  // namespace

StationView::StationView(std::ostream& err, ProgressMode mode) : err_(err), mode_(mode) {}

void StationView::working(const std::string& name, const std::string& phase, const std::string& what) {
  const std::string shown = terminal_text(name);
  auto it = std::find_if(live_.begin(), live_.end(), [&](const Live& l) { return l.name == shown; });
  // A new entry has an empty phase, so its first named phase counts as a change and is printed.
  if (it == live_.end()) it = live_.insert(live_.end(), Live{shown, {}, {}});
  const bool new_phase = it->phase != phase;
  it->phase = phase;
  it->what = what;
  if (mode_ == ProgressMode::plain && new_phase) err_ << shown << ": " << what << std::endl;
  if (mode_ == ProgressMode::terminal) draw();
}

void StationView::finished(const std::string& name, const std::string& line, bool ok) {
  const std::string shown = terminal_text(name);
  // Matched on the converted name, as working() stored it, and removed before changed() prints the
  // number in progress.
  std::erase_if(live_, [&](const Live& l) { return l.name == shown; });
  ++(ok ? done_ : failed_);
  changed(line);
}

void StationView::refused(const std::string& line) {
  ++failed_;
  changed(line);
}

void StationView::message(const std::string& line) {
  if (mode_ == ProgressMode::plain) err_ << line << std::endl;
  if (mode_ != ProgressMode::terminal) return;
  // Erases the old block so that the message takes its place; drawn_ is then zeroed, so the new
  // block starts below the message, not over it.
  if (drawn_ > 0) err_ << "\x1b[" << drawn_ << "F\x1b[J";
  err_ << line << '\n';
  drawn_ = 0;
  draw();
}

void StationView::changed(const std::string& line) {
  if (mode_ == ProgressMode::plain) err_ << line << '\n' << counts() << std::endl;
  if (mode_ != ProgressMode::terminal) return;
  last_.push_back(line);
  if (last_.size() > last_shown) last_.pop_front();
  draw();
}

std::string StationView::counts() const {
  return "done " + std::to_string(done_) + ", failed " + std::to_string(failed_) + ", in progress " +
         std::to_string(live_.size());
}

void StationView::draw() {
  // Back to the block's first line, then every line rewritten and the rest of the screen cleared.
  if (drawn_ > 0) err_ << "\x1b[" << drawn_ << "F";
  std::size_t lines = 0;
  for (const std::string& l : last_) {
    err_ << l << "\x1b[K\n";
    ++lines;
  }
  for (const Live& l : live_) {
    err_ << l.name << "  " << l.what << "\x1b[K\n";
    ++lines;
  }
  err_ << counts() << "\x1b[K\n\x1b[J";
  err_.flush();
  // The extra one is the counts line: two outcomes and one live panel give 4.
  drawn_ = lines + 1;
}

}  // namespace tm84d::cli

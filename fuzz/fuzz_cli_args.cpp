// Arbitrary command lines for tm84d-cli and arbitrary NAME=VALUE edits for `set`, the parsers
// only (nothing is sent): a command line is taken with a known command and options that go
// together, or refused with a reason; an edit is refused with a reason and the record left as
// it was, or changes the written part only, to values the lists have, and the same again
// changes nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/options.h"
#include "cli/set_fields.h"
#include "settings/fields.h"
#include "settings/tsettings.h"

namespace {

using namespace tm84d;

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

void check_edit(std::string_view assignment) {
  const Tsettings before = factory_settings();
  Tsettings record = before;
  const std::string refused = cli::apply_assignment(record, assignment);
  const auto old_bytes = to_bytes(before);
  const auto new_bytes = to_bytes(record);
  if (!refused.empty()) {
    check(new_bytes == old_bytes);
    return;
  }
  check(std::equal(new_bytes.begin() + written_size, new_bytes.end(), old_bytes.begin() + written_size));
  check(outside_lists(record).empty());  // the tool never sends a value no list has
  Tsettings again = record;
  check(cli::apply_assignment(again, assignment).empty());
  check(to_bytes(again) == new_bytes);
}

void check_command_line(std::string_view text) {
  const auto args = words(text);
  const auto parsed = cli::parse_options(args);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    check(!error->empty());
    return;
  }
  const cli::Options& o = std::get<cli::Options>(parsed);
  if (o.help || o.version) return;
  check(!cli::command_help(o.command).empty());
  check(o.timeout.count() > 0 && o.timeout.count() <= 3'600'000);
  check(o.paths.empty() || (!o.all && o.serials.empty()));
  check(!(o.all && !o.serials.empty()));
  check(o.count >= 0);
  check(o.keep_file.empty() || (o.keep_settings && !o.all && o.serials.size() < 2 && o.paths.size() < 2));
  if (o.command == "set") {
    for (const std::string& operand : o.operands) check_edit(operand);
  }
}

}  // namespace

// The first byte chooses: even, a command line of NUL-separated words; odd, one edit.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    check_command_line(text);
  } else {
    check_edit(text);
  }
  return 0;
}

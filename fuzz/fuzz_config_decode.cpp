// Arbitrary configuration files through the tool's decoder, as `decode` reads them: the file is
// taken no further than a record and one byte, its bytes overlay an all-zero record, and the
// record is shown in text and as JSON. The input stands for the file's start as the reader hands
// it over (at most a record and one byte; reading the file itself is tested with real files), so
// no file is written per input. The JSON is one line, names every value outside its list
// once, and the text marks as many; the written part read back is the file's first bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/settings_text.h"
#include "settings/config_file.h"
#include "settings/fields.h"
#include "settings/tsettings.h"

namespace {

using namespace tm84d;

void check(bool condition) {
  if (!condition) std::abort();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t handed = std::min(size, written_size + 1);
  const ConfigFile file = config_file_of({data, data + handed});
  check(file.bytes.size() == std::min(size, written_size));
  check(file.longer == (size > written_size));
  check(std::equal(file.bytes.begin(), file.bytes.end(), data));

  Tsettings s{};
  overlay_written(s, file.bytes);
  const WrittenBytes written = written_part(s);
  check(std::equal(file.bytes.begin(), file.bytes.end(), written.begin()));
  check(std::all_of(written.begin() + static_cast<std::ptrdiff_t>(file.bytes.size()), written.end(),
                    [](std::uint8_t b) { return b == 0; }));
  std::ostringstream json, text;
  cli::print_settings(json, s, true);
  cli::print_settings(text, s, false);
  const std::string j = json.str();
  check(j.front() == '{' && j.ends_with("}\n") && count(j, "\n") == 1);
  const auto outside = outside_lists(s);
  const std::size_t listed = j.find("\"outside_list\": [");
  check(listed != std::string::npos);
  const std::string list = j.substr(listed);
  check(count(list, "\"") == 2 + 2 * outside.size());
  for (const OutsideList& o : outside) check(count(list, '"' + field_path(*o.field, o.k) + '"') == 1);
  check(count(text.str(), "(outside the list;") == outside.size());
  return 0;
}

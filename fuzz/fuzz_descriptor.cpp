// Any bytes as a report descriptor: the parser must neither crash nor read past the end, and
// whatever it accepts must hold together.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hidlib/descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so AddressSanitizer sees any read past the end.
  const std::vector<uint8_t> bytes(data, data + size);
  const auto d = hiddesc::parse_report_descriptor(bytes);
  if (!d) return 0;
  for (const hiddesc::ReportKindLayout* kind : {&d->input, &d->output, &d->feature}) {
    if (kind->byte_length == 0 && !kind->values.empty()) std::abort();
    for (const hiddesc::ValueItem& v : kind->values) {
      if (v.bit_size < 2 || v.report_count == 0) std::abort();
      if (d->numbered != (v.report_id != 0)) std::abort();
    }
  }
  return 0;
}

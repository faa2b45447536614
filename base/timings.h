#pragma once
// How long the program waits for a panel, and how often it asks: one record, so that every
// folder takes its waits from the same place and a test can hand the product shorter ones.
// The defaults are the product's own.
#include <chrono>

namespace tm84d {

struct Timings {
  using ms = std::chrono::milliseconds;
  // A save whose reply 128 has not come within this is owed to the panel and sent again.
  ms reply_limit{5000};
  // The pace of the boot requests while the panel runs its firmware.
  ms boot_request_interval{200};
  // The verdict follows cmd_finish within moments; a panel that has said nothing by then will not.
  ms verdict_wait{10000};
  // A panel found running its firmware again without a verdict: a reply it sent just before it
  // left may still be on its way.
  ms late_verdict{1000};
  // The update window's timer ticks first this long after the window was made.
  ms first_tick{2000};
  // How long a panel that stopped taking blocks gets to show that it has left the bus.
  ms leave_notice{1000};
  // tm84d-cli's wait for each answer or change of a panel, unless --timeout says otherwise.
  ms tool_timeout{10000};
};

}  // namespace tm84d

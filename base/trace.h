#pragma once
// Trace points for profiling the path of a request to the wire. They are off unless the
// environment variable TM84D_TRACE names a file; then every point passed is stamped on the
// steady clock in memory, and the file gets one line per point ("nanoseconds name") when the
// process ends. Off, a point costs one test of a flag.
#include <chrono>
#include <cstdint>

namespace tm84d::trace {

enum class Point : std::uint8_t {
  placed,       // a request placed into the slot (UI thread)
  taken,        // the worker takes it
  report_call,  // a report handed to the HID library
  report_back,  // the library's call has returned
  freed,        // the slot is free again, the result stored
  woke,         // the waiting writer sees it
  wire_arrived, // the simulated panel receives a report
  wire_taken,   // ... and takes it in its USB frame (stamped with the frame's start)
  wire_acked,   // ... and has handled it: the acknowledgement goes back
  run_start,    // a benchmark starts the measured run
  run_end,      // ... and has seen its end
};

void mark(Point point);
// The same with the time the point stands for, when that is not now.
void mark(Point point, std::chrono::steady_clock::time_point at);

}  // namespace tm84d::trace

#pragma once
// The priority of the library's own threads, which stand between the device and the
// application: the reader, and the virtual bus's receiver.

namespace hidlib {

// Gives the calling thread the highest priority the system grants this process, less `steps`:
// real-time if allowed, else the lowest nice value the process's limit permits, else none.
void raise_priority(int steps = 0);

}  // namespace hidlib

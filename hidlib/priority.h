#pragma once
// The priority of the library's own threads, which stand between the device and the
// application: the reader, and the virtual bus's receiver.

namespace hidlib {

// Gives the calling thread the lowest nice value the system grants this process; none if it
// grants none below 0.
void raise_priority();

}  // namespace hidlib

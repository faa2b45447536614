#pragma once
// The priority and names of the library's own threads, which stand between the device and the
// application: the reader, the change notifier, and the virtual bus's receiver.

namespace hidlib {

// Gives the calling thread the lowest nice value the system grants this process; none if it
// grants none below 0.
void raise_priority();

// Names the calling thread for debuggers and top -H.
void name_this_thread(const char* name);

}  // namespace hidlib

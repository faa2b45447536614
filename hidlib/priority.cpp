#include "hidlib/priority.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hidlib {

// The ordinary class at its highest granted step, not a real-time class: the threads sleep
// until a report comes, and a wake-up in a real-time class measured several times the cost of
// an ordinary one (docs/hidlib.md), which a panel polled ten times a second pays a dozen times
// per poll. At nice -20 a woken thread still runs ahead of ordinary programs that keep every
// core busy.
void raise_priority() {
  // The kernel grants a value by RLIMIT_NICE or by CAP_SYS_NICE; the first one it takes, from
  // the lowest up, is the lowest granted. It takes the thread id for this thread alone.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  for (int nice = -20; nice < 0; ++nice)
    if (::setpriority(PRIO_PROCESS, tid, nice) == 0) return;
}

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace hidlib

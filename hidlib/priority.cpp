#include "hidlib/priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace hidlib {

void raise_priority(int steps) {
  for (int policy : {SCHED_FIFO, SCHED_RR}) {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(policy) - steps;
    if (pthread_setschedparam(pthread_self(), policy, &param) == 0) return;
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return;
  // RLIMIT_NICE holds 20 - nice; the kernel takes the thread id for one thread only.
  const rlim_t ceiling = limit.rlim_cur == RLIM_INFINITY ? 40 : limit.rlim_cur;
  const int lowest_nice = 20 - static_cast<int>(ceiling > 40 ? 40 : ceiling);
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  for (int nice = lowest_nice + steps; nice < 0; ++nice)
    if (::setpriority(PRIO_PROCESS, tid, nice) == 0) return;
}

}  // namespace hidlib

#pragma once
// Stop requests for every program of the house: SIGINT, SIGTERM and SIGHUP (the terminal it ran
// in closed), taken alike and counted. The first asks a program to finish what it is writing and
// to start nothing more; the second to abandon it. A program that has nothing to finish (a
// window, the simulator) ends at the first.
//
// A signal ignored when the program starts stays ignored: `nohup tm84d-cli station … &` outlives
// the session it was started in, and a background job of a script keeps ignoring Ctrl-C.
//
// The handler only counts and writes one byte to a pipe (async-signal-safe); a program looks at
// the count where it can stop, or waits on the pipe's read end beside its other descriptors (a
// Qt event loop through eventloop/stop_listener.h).
#include <csignal>

namespace tm84d {

// What the requests so far ask for.
enum class StopLevel { none, finish, abandon };

// The signal a worker process asks for when its parent ends (PR_SET_PDEATHSIG). The kernel may
// send it more than once (once for each thread of the parent that ends), so it counts as a
// first request however often it comes: a parent's end never abandons what a worker writes.
inline constexpr int parent_end_signal = SIGUSR1;

struct StopSignals {
  // parent_end_signal is taken too, for a program that may run as another's worker.
  bool parent_end = false;
  // SIGPIPE is ignored: a reader that goes away is no stop request; writes to it then fail with
  // EPIPE, and children keep it ignored through exec.
  bool ignore_broken_pipe = false;
};

// Installs the handlers (SA_RESTART, so no system call fails with EINTR). Call once, early in
// main, before threads start. False with errno set when the pipe or a handler cannot be had.
bool install_stop_requests(StopSignals which = {});

// How many requests have come since install_stop_requests(); safe from any thread.
int stop_requests();
StopLevel stop_level();

// The read end of the handler's pipe (non-blocking, close-on-exec): readable after a request;
// -1 before install_stop_requests().
int stop_request_fd();
// Takes what the pipe holds, so that it is readable again only after the next request.
void drain_stop_request_fd();

// Between fork and exec of a child that takes its stop requests from this process (async-signal
// -safe): the stop signals and the parent's-end signal at their default actions, also one this
// program was started ignoring, so that every request passed on reaches the child and one that
// comes before it has its own handlers ends it instead of being counted in this copy of us.
void default_stop_signals();

}  // namespace tm84d

#pragma once
// The programs a test starts get every signal at its default action and none blocked, whatever
// the test runner was started with (a background job of a script ignores SIGINT, nohup leaves
// SIGHUP ignored) and a child would inherit through exec. A case about an ignored signal ignores
// it after this.
#include <signal.h>

namespace tm84d::test {

// Between fork and exec: async-signal-safe calls only.
inline void default_signals_in_child() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    // The C library keeps a few real-time signals for itself and refuses them: no matter.
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace tm84d::test

// The started side of LinkProcess (link_process.h): one device link in a process of its own.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "link/commands.h"
#include "link/link.h"
#include "tests/kernel/guest_support.h"
#include "tests/kernel/link_process.h"

namespace tm84d::kernel_test {
namespace {

// Standard output is a pipe here and would be fully buffered; without the flush the parent would
// wait for lines still held in this process.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Turns the link's callbacks into protocol lines. The product name is only stored, and reaches the
// parent through the next state line.
class SayingUi : public LinkUi {
 public:
  void set_controls_enabled(bool) override {}
  void show_identity(const DeviceIdentity& id) override { seen = id.name; }
  void panel_opened(PanelState state) override { say(state == PanelState::boot_loader ? "open boot" : "open normal"); }
  void refresh() override {}
  void show_message(LinkMessage) override {}
  void report_panel_held(const PanelHolder& holder) override {
    if (!holder.problem.empty()) {
      say("problem: " + holder.problem);
    } else {
      say("held-by " + holder.program + " " + std::to_string(holder.pid) + " " + holder.user);
    }
  }

  std::string seen;
};

std::string state_of(Link& link, const SayingUi& ui) {
  const auto& held = link.panel_held();
  return "state open=" + std::to_string(link.connected() ? 1 : 0) + " seen=" + ui.seen +
         " held-by=" + std::to_string(held ? held->pid : 0);
}

// poll also reports a closed pipe, so the end of the input wakes the main loop, and next_command
// then reads it as "quit".
bool input_waiting() {
  pollfd ready{STDIN_FILENO, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0;
}

// The next command, or "quit" at the end of the input.
std::string next_command(std::string& pending) {
  // Bytes after the first newline stay in `pending`: "boot\nquit\n" gives "boot" now and "quit" on
  // the next call, without another read.
  for (;;) {
    if (const auto end = pending.find('\n'); end != std::string::npos) {
      std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      return command;
    }
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return "quit";
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

// True only when the command was accepted and then sent; a refused one is not waited for.
bool send(Link& link, std::uint8_t cmd) { return link.place(cmd) && link.wait_sent(); }

}  // namespace

int run_link_process(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  SayingUi ui;
  Link link(ui);
  char pattern[] = "/tmp/tm84d-hold-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr || !link.usb_init(std::filesystem::path(dir))) {
    say("no link: " + link.init_error());
    return 1;
  }
  say("ready");
  std::string state;
  std::string pending;
  for (;;) {
    // The link works while this wait runs the event loop. Qt does not watch standard input, so a
    // command is noticed when spin_until's 10 ms tick has the condition asked again.
    spin_until([&] {
      // `state` starts empty and a state line never is, so the first pass always reports.
      if (const std::string now = state_of(link, ui); now != state) say(state = now);
      // Both checks are needed: poll sees only unread bytes, while a second command read along
      // with the first is already in `pending`.
      return input_waiting() || pending.find('\n') != std::string::npos;
    }, std::chrono::hours(1));
    const std::string command = next_command(pending);
    if (command == "quit") return 0;
    if (command == "boot") {
      say(send(link, cmd_boot) ? "sent boot" : "boot not sent");
      // Stopped before its event loop runs again, so it cannot see the boot loader arrive.
      ::raise(SIGSTOP);
    }
    if (command == "close") say(send(link, cmd_close) ? "sent close" : "close not sent");
  }
}

}  // namespace tm84d::kernel_test

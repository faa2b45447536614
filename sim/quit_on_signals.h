#pragma once
// SIGINT, SIGTERM and SIGHUP (the terminal it ran in closed) end the Qt event loop, so that the process ends through its destructors,
// which remove its sockets and temporary folders, instead of dying where it stands.
#include <QSocketNotifier>
#include <memory>

namespace tm84d::sim {

// Once per process, with the application object made and before its event loop runs; the
// signals end the loop for as long as the result lives.
std::unique_ptr<QSocketNotifier> quit_on_signals();

}  // namespace tm84d::sim

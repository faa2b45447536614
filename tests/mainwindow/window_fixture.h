#pragma once
// What the window tests share: finding a control by its name, and a virtual bus with no panel
// on it, on which the windows stay as designed.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <filesystem>
#include <memory>

#include "sim/simulated_panel.h"

namespace tm84d::test {

// The control `name` under `window`; a test cannot go on without it.
template <class T>
T* find_control(const QObject* window, const char* name) {
  T* found = window->findChild<T*>(QString::fromLatin1(name));
  if (found == nullptr) qFatal("no control %s", name);
  return found;
}

// Serves a bus without a panel in `dir` and points the program's library at it.
inline std::unique_ptr<sim::SimulatedPanel> serve_empty_bus(const QTemporaryDir& dir) {
  sim::PanelOptions options;
  options.plugged = false;
  const std::filesystem::path socket = dir.filePath(QStringLiteral("bus")).toStdString();
  auto bus = std::make_unique<sim::SimulatedPanel>(socket, options);
  qputenv("HIDLIB_VIRTUAL_BUS", QByteArray(socket.c_str()));
  return bus;
}

}  // namespace tm84d::test

#include "app/display.h"

#include <QStringList>
#include <cstdlib>

namespace tm84d {
namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// A platform plugin name from Qt's list, with its arguments ("xcb:foo") left off.
bool can_show(const QString& entry) {
  const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
  if (name == QLatin1String("xcb")) return set("DISPLAY");
  if (name.startsWith(QLatin1String("wayland"))) return set("WAYLAND_DISPLAY");
  // offscreen, minimal, vnc, eglfs, linuxfb and the like need no display server.
  return !name.isEmpty();
}

}  // namespace

QString display_problem(const QString& platform) {
  QString chosen = platform;
  if (chosen.isEmpty()) chosen = QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM"));
  if (chosen.isEmpty()) {
    // Qt's own choice on Linux: Wayland in a Wayland session, otherwise X11.
    if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return {};
    return QStringLiteral("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  // Qt tries the entries of a list in turn.
  for (const QString& entry : chosen.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    if (can_show(entry)) return {};
  }
  return QStringLiteral("no display for the platform \"%1\": DISPLAY or WAYLAND_DISPLAY is not set").arg(chosen);
}

}  // namespace tm84d

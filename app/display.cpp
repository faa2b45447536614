#include "app/display.h"

#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "mainwindow/translations.h"

namespace tm84d {
namespace {

constexpr const char* context = "tm84d::Display";

QString variable(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

QString platform_of(const CommandLine& command) {
  return command.platform.isEmpty() ? variable("QT_QPA_PLATFORM") : command.platform;
}

// The X display: -display wins over DISPLAY, as in Qt.
QString x_display(const CommandLine& command) {
  return command.display.isEmpty() ? variable("DISPLAY") : command.display;
}

// A platform plugin name from Qt's list, with its arguments ("xcb:foo") left off.
bool can_show(const QString& entry, const CommandLine& command) {
  const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
  if (name == QLatin1String("xcb")) return !x_display(command).isEmpty();
  if (name.startsWith(QLatin1String("wayland"))) return !variable("WAYLAND_DISPLAY").isEmpty();
  // offscreen, minimal, vnc, eglfs, linuxfb and the like need no display server.
  return !name.isEmpty();
}

QString line(Language language, const char* source) {
  return QStringLiteral("tm84d: ") + text_in(language, context, source);
}

// What names the display, as data: "DISPLAY=:99, QT_QPA_PLATFORM=xcb".
QString named_display(const CommandLine& command) {
  QStringList named;
  const std::pair<const char*, QString> settings[] = {{"DISPLAY", x_display(command)},
                                                      {"WAYLAND_DISPLAY", variable("WAYLAND_DISPLAY")},
                                                      {"QT_QPA_PLATFORM", platform_of(command)}};
  for (const auto& [name, value] : settings) {
    if (!value.isEmpty()) named << QStringLiteral("%1=%2").arg(QLatin1String(name), value);
  }
  return named.join(QStringLiteral(", "));
}

struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};

struct Watch {
  std::mutex mutex;
  QByteArray line;
  QtMessageHandler previous = nullptr;  // Qt's own handler unless another was installed
  std::vector<HeldMessage> held;
};

Watch& watch() {
  static Watch instance;
  return instance;
}

void hold(QtMsgType type, const QMessageLogContext& log_context, const QString& text) {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  if (type == QtFatalMsg) {
    std::fputs(w.line.constData(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  w.held.push_back({type, QByteArray(log_context.category != nullptr ? log_context.category : ""), text});
}

}  // namespace

QString missing_display(const CommandLine& command, Language language) {
  const QString chosen = platform_of(command);
  if (chosen.isEmpty()) {
    // Qt's own choice on Linux: Wayland in a Wayland session, otherwise X11.
    if (!x_display(command).isEmpty() || !variable("WAYLAND_DISPLAY").isEmpty()) return {};
    return line(language, QT_TRANSLATE_NOOP("tm84d::Display", "нет дисплея: не заданы ни DISPLAY, ни WAYLAND_DISPLAY"));
  }
  // Qt tries the entries of a list in turn.
  for (const QString& entry : chosen.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    if (can_show(entry, command)) return {};
  }
  return line(language, QT_TRANSLATE_NOOP("tm84d::Display",
                                          "нет дисплея для платформы «%1»: не задан DISPLAY или WAYLAND_DISPLAY"))
      .arg(chosen);
}

QString unreachable_display(const CommandLine& command, Language language) {
  return line(language, QT_TRANSLATE_NOOP("tm84d::Display", "нет дисплея: подключиться к нему не удалось (%1)"))
      .arg(named_display(command));
}

DisplayGuard::DisplayGuard(QString text) {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  w.line = (text + QLatin1Char('\n')).toLocal8Bit();
  w.held.clear();
  w.previous = qInstallMessageHandler(&hold);
}

DisplayGuard::~DisplayGuard() {
  Watch& w = watch();
  std::vector<HeldMessage> held;
  {
    std::lock_guard lock(w.mutex);
    qInstallMessageHandler(w.previous);
    held.swap(w.held);
  }
  // Out through the handler that is back in place.
  for (const HeldMessage& message : held) {
    const QMessageLogContext log_context(nullptr, 0, nullptr, message.category.constData());
    qt_message_output(message.type, log_context, message.text);
  }
}

}  // namespace tm84d

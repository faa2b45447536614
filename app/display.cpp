#include "app/display.h"

#include <QStringList>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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
  int standard_error = -1;  // the process's own, while descriptor 2 writes into `said`
  int said = -1;
};

Watch& watch() {
  static Watch instance;
  return instance;
}

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written <= 0) return;
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// The libraries under Qt's platforms (libwayland, libxcb) write to standard error themselves,
// whatever the message handler: libwayland, say, tells of an unset XDG_RUNTIME_DIR before Qt
// gives up on the display. What they say is held as well, in a file of memory, so that an
// unreachable display is told in the program's one line only.
void hold_standard_error(Watch& w) {
  std::fflush(stderr);
  w.said = ::memfd_create("tm84d-display", MFD_CLOEXEC);
  if (w.said < 0) return;
  w.standard_error = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (w.standard_error < 0 || ::dup2(w.said, STDERR_FILENO) < 0) {
    if (w.standard_error >= 0) ::close(w.standard_error);
    ::close(w.said);
    w.said = w.standard_error = -1;
  }
}

// Standard error back in place, with what was said meanwhile.
void release_standard_error(Watch& w) {
  if (w.said < 0) return;
  std::fflush(stderr);
  ::dup2(w.standard_error, STDERR_FILENO);
  ::close(w.standard_error);
  char buffer[4096];
  ssize_t size = 0;
  ::lseek(w.said, 0, SEEK_SET);
  while ((size = ::read(w.said, buffer, sizeof buffer)) > 0) write_all(STDERR_FILENO, buffer, static_cast<size_t>(size));
  ::close(w.said);
  w.said = w.standard_error = -1;
}

void hold(QtMsgType type, const QMessageLogContext& log_context, const QString& text) {
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  if (type == QtFatalMsg) {
    write_all(w.said >= 0 ? w.standard_error : STDERR_FILENO, w.line.constData(), static_cast<size_t>(w.line.size()));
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
  hold_standard_error(w);
  w.previous = qInstallMessageHandler(&hold);
}

DisplayGuard::~DisplayGuard() {
  Watch& w = watch();
  std::vector<HeldMessage> held;
  {
    std::lock_guard lock(w.mutex);
    qInstallMessageHandler(w.previous);
    release_standard_error(w);
    held.swap(w.held);
  }
  // Out through the handler that is back in place.
  for (const HeldMessage& message : held) {
    const QMessageLogContext log_context(nullptr, 0, nullptr, message.category.constData());
    qt_message_output(message.type, log_context, message.text);
  }
}

}  // namespace tm84d

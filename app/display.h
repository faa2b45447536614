#pragma once
// Whether the program can put a window on a screen at all, told in one line of the windows'
// language and exit status 1. Qt's X11 and Wayland platforms end the process with an abort when
// they find no display or cannot reach it; the program checks what it can beforehand and turns
// the rest into the same one line.
#include <QString>

#include "app/command_line.h"
#include "mainwindow/language.h"

namespace tm84d {

// Empty when a window may be shown as far as the command line (-platform, -display) and the
// environment (QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY) tell; otherwise the line that says why
// not.
QString missing_display(const CommandLine& command, Language language);

// The line for a display that is named but cannot be reached.
QString unreachable_display(const CommandLine& command, Language language);

// While it lives, the application object's connection to the display is watched: Qt's messages
// and whatever else is written to standard error are held back, and a platform that cannot be
// started ends the program with `line` alone and exit status 1 instead of Qt's abort. When it
// ends, what was written goes out, then the held messages as Qt would have written them. One at a time, on the thread that creates the application object.
class DisplayGuard {
 public:
  explicit DisplayGuard(QString line);
  ~DisplayGuard();
  DisplayGuard(const DisplayGuard&) = delete;
  DisplayGuard& operator=(const DisplayGuard&) = delete;
};

}  // namespace tm84d

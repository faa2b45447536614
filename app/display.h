#pragma once
// Whether the program can put a window on a screen at all. Qt's X11 and Wayland platforms end
// the process with an abort when they find no display; the program says so in one line instead.
#include <QString>

namespace tm84d {

// Empty when a window can be shown; otherwise why not. `platform` is Qt's -platform option
// (empty when not given); QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY are read from the
// environment.
QString display_problem(const QString& platform);

}  // namespace tm84d

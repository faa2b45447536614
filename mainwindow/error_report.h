#pragma once
// The default error report: an error that escapes a window command is shown to the operator
// and the program goes on with whatever state the command had reached.
#include <QString>
#include <functional>

class QWidget;

namespace tm84d {

class Dialogs;

inline const QString application_title = QStringLiteral("VQ-260TMB");

// The message as shown: a full stop is appended when the last character's code is above that
// of the full stop.
QString error_report_text(const QString& message);

// Runs one window command; an exception it lets escape is reported in a box titled with the
// application title, with the error icon and OK, and goes no further. Every command of the
// main window passes through here, because no exception may cross Qt's signal delivery.
void run_command(Dialogs& dialogs, QWidget* owner, const std::function<void()>& command);

}  // namespace tm84d

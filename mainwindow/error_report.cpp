/*
 * Runs window commands and turns a std::exception that escapes one into a message box.
 */
#include "mainwindow/error_report.h"

#include <exception>

#include "widgets/dialogs.h"

namespace tm84d {

QString error_report_text(const QString& message) {
  // Compared by character code: "failed" becomes "failed.", while a text ending in "!" or ")"
  // stays as it is.
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

void run_command(Dialogs& dialogs, QWidget* owner, const std::function<void()>& command) {
  try {
    command();
  } catch (const std::exception& error) {
    dialogs.message(owner, QMessageBox::Critical, application_title,
                    error_report_text(QString::fromUtf8(error.what())), QMessageBox::Ok);
  }
}

}  // namespace tm84d

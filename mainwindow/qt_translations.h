#pragma once
// Qt's own texts (the buttons of message boxes and questions, the file dialogs) in Russian, as
// every other text of the windows is. Debian ships them in qt6-translations-l10n.
#include <QTranslator>
#include <memory>

namespace tm84d {

// Loads Qt's Russian translations and installs them in the application; they stay installed
// while the returned translator lives. Without the files Qt's texts stay English.
std::unique_ptr<QTranslator> install_qt_translations();

}  // namespace tm84d

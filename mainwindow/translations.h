#pragma once
// The windows' texts in the chosen language, with Qt's own texts (the buttons of message boxes
// and questions, the file dialogs) in the same. Qt's files come from Debian's
// qt6-translations-l10n; the program's English is built into it.
#include <QTranslator>
#include <memory>
#include <vector>

#include "mainwindow/language.h"

namespace tm84d {

// The translators of one language, installed in the application while this lives (a
// translator leaves the application when it is destroyed).
class Translations {
 public:
  explicit Translations(Language language);
  Translations(const Translations&) = delete;
  Translations& operator=(const Translations&) = delete;

  // False when the program's own English could not be loaded: the windows then stay Russian.
  bool complete() const { return complete_; }

 private:
  bool install(const QString& name, const QString& folder);

  bool complete_ = true;
  std::vector<std::unique_ptr<QTranslator>> installed_;
};

// `source`, a Russian text marked with QT_TRANSLATE_NOOP in `context`, in `language`; also
// before the application object exists (a message about the display), and Russian as it is
// where the English cannot be loaded.
QString text_in(Language language, const char* context, const char* source);

}  // namespace tm84d

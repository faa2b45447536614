/*
 * Turns the outcome of the library folder choice, a failed opening of the panel and the panel's
 * lock into sentences for the operator. The Russian literals are also the translation keys: tr
 * looks them up at each call in the installed translators and gives the Russian back where none
 * has the text. Longer messages are put together from fragments, with system_error_text supplying
 * the cause, attempt_text one rejected folder and attempts_text their list. No state is kept, so a
 * message follows the translators installed at the moment of the call.
 */
#include "mainwindow/program_messages.h"

#include <QCoreApplication>
#include <QStringList>
#include <cerrno>
#include <cstring>

#include "link/access_diagnosis.h"
#include "link/library_file.h"

namespace tm84d {

// The context of these texts in the translation.
class ProgramMessages {
  // Gives tr this context name; the QT_TRANSLATE_NOOP entries below must repeat it exactly, or
  // their lookup misses and the Russian stays.
  Q_DECLARE_TR_FUNCTIONS(tm84d::ProgramMessages)
};

namespace {

QString path_text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// A view need not end in a null character, so its length is passed along.
QString from_view(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

struct ErrorWords {
  int error;
  // Holds the untranslated key: the table is a compile-time constant, so translation has to wait
  // for the lookup in system_error_text.
  const char* words;
};

// The errors that writing a file into a folder or opening a device node meets; the others
// are named by their symbol.
constexpr ErrorWords error_words[] = {
    {EACCES, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Отказано в доступе")},
    {EPERM, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Операция не позволена")},
    {EROFS, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Файловая система доступна только для чтения")},
    {ENOSPC, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "На устройстве не осталось свободного места")},
    {EDQUOT, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Превышена дисковая квота")},
    {EFBIG, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Файл слишком велик")},
    {ENOENT, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Нет такого файла или каталога")},
    {ENOTDIR, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Это не каталог")},
    {EISDIR, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Это каталог")},
    {ELOOP, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Слишком много уровней символьных ссылок")},
    {ENAMETOOLONG, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Слишком длинное имя файла")},
    {EINVAL, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Недопустимый аргумент")},
    {EIO, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Ошибка ввода-вывода")},
    {ENODEV, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Нет такого устройства")},
    {ENXIO, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Нет такого устройства или адреса")},
    {EBUSY, QT_TRANSLATE_NOOP("tm84d::ProgramMessages", "Устройство или ресурс занято")},
};

// Gives a fragment without capital or full stop, because attempts_text joins several into one
// sentence.
QString attempt_text(const FolderAttempt& attempt) {
  switch (attempt.trouble) {
    case FolderTrouble::gone:
      return ProgramMessages::tr("рабочая папка недоступна (%1)").arg(system_error_text(attempt.error));
    case FolderTrouble::home:
      return ProgramMessages::tr("рабочая папка %1 — домашняя папка пользователя").arg(path_text(attempt.dir));
    case FolderTrouble::other_owner:
      return ProgramMessages::tr("папка %1 принадлежит другому пользователю").arg(path_text(attempt.dir));
    case FolderTrouble::foreign_file:
      return ProgramMessages::tr("файл %1 — не библиотека этой программы, он оставлен как есть")
          .arg(path_text(attempt.dir / hid_library_file_name));
    case FolderTrouble::failed:
      // Both values go into one arg call, which substitutes them together: a folder named "a%2"
      // keeps its "%2" instead of having the error text put there.
      return ProgramMessages::tr("в папку %1 не удалось записать файл (%2)")
          .arg(path_text(attempt.dir), system_error_text(attempt.error));
  }
  return {};
}

QString attempts_text(const std::vector<FolderAttempt>& attempts) {
  QStringList parts;
  for (const FolderAttempt& attempt : attempts) parts.append(attempt_text(attempt));
  return parts.join(QStringLiteral("; "));
}

}  // namespace

// Searches the table first, so EACCES gives its own words. ENOMEM is not listed and comes out as
// "системная ошибка ENOMEM"; a number for which glibc has no symbol, say 99999, is shown as the
// number itself.
QString system_error_text(int error) {
  for (const ErrorWords& known : error_words) {
    if (known.error == error) return ProgramMessages::tr(known.words);
  }
  const char* symbol = ::strerrorname_np(error);
  return ProgramMessages::tr("системная ошибка %1")
      .arg(symbol != nullptr ? QString::fromLatin1(symbol) : QString::number(error));
}

// `language` selects just the remedy, which exists as two ready texts outside the translation. The
// sentence before it follows the installed translators, so the caller must pass their language to
// avoid a mixed line.
QString no_access_text(const std::string& node, int error, Language language) {
  const QString where = QString::fromStdString(node);
  if (!is_permission_error(error)) {
    return ProgramMessages::tr("Пульт TM-84D найден (%1), но открыть его не удалось: %2.")
        .arg(where, system_error_text(error));
  }
  const AccessRemedy& remedy = access_remedy();
  return ProgramMessages::tr("Пульт TM-84D найден (%1), но доступ к нему запрещён.").arg(where) + QLatin1Char(' ') +
         from_view(language == Language::english ? remedy.english : remedy.russian);
}

QString panel_held_text(const PanelHolder& holder) {
  // A problem with the lock takes precedence; the holder's program, pid and user are then not
  // read.
  if (!holder.problem.empty()) {
    return ProgramMessages::tr("Пульт TM-84D не удалось занять: %1.").arg(QString::fromStdString(holder.problem));
  }
  const QString who = holder.program.empty()
                          ? ProgramMessages::tr("другая программа TM-84D")
                          : ProgramMessages::tr("%1 (процесс %2, пользователь %3)")
                                .arg(QString::fromStdString(holder.program), QString::number(holder.pid),
                                     QString::fromStdString(holder.user));
  return ProgramMessages::tr("С пультом TM-84D работает %1. Окно подключится к пульту, когда он освободится.").arg(who);
}

QString library_note(const LibraryPlacement& placement) {
  // The empty result is the signal on which FormActivate prints nothing.
  if (!worth_telling(placement)) return {};
  return attempts_text(placement.passed_over) + QStringLiteral("; ") +
         ProgramMessages::tr("файл библиотеки хранится в %1").arg(path_text(placement.dir));
}

QString set_up_failure(const LibraryPlacement& placement, const std::string& link_error) {
  // An empty folder means that none took the file, so the rejected folders are the reason and
  // `link_error` is ignored.
  if (placement.dir.empty()) {
    return ProgramMessages::tr("файл библиотеки некуда записать: %1").arg(attempts_text(placement.passed_over));
  }
  return ProgramMessages::tr("библиотеку HID не удалось загрузить (%1)").arg(QString::fromStdString(link_error));
}

}  // namespace tm84d

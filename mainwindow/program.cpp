#include "mainwindow/program.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <cstdio>

#include "link/access_diagnosis.h"
#include "link/link.h"
#include "link/link_ui.h"
#include "mainwindow/translations.h"
#include "mainwindow/umain.h"
#include "update/uu.h"

namespace tm84d {
namespace {

// One line: the panel at `node` was found, access to it is denied, and how to grant it (the
// rule, installing it, replugging).
QString access_denied_text(const std::string& node) {
  return QCoreApplication::translate(
             "tm84d::Program",
             "Пульт TM-84D найден (%1), но доступ к нему запрещён. Установите правило udev %2 "
             "(пакет tm84d кладёт его в /usr/lib/udev/rules.d, иначе скопируйте файл в "
             "/etc/udev/rules.d), выполните «sudo udevadm control --reload» и переподключите пульт.")
      .arg(QString::fromStdString(node), QString::fromLatin1(access_rule_file.data(),
                                                              static_cast<qsizetype>(access_rule_file.size())));
}

// The panel is held by another process of this program (or its lock cannot be taken): who,
// and that the window takes the panel once it is free.
QString panel_held_text(const PanelHolder& holder) {
  if (!holder.problem.empty()) {
    return QCoreApplication::translate("tm84d::Program", "Пульт TM-84D не удалось занять: %1.")
        .arg(QString::fromStdString(holder.problem));
  }
  const QString who =
      holder.program.empty()
          ? QCoreApplication::translate("tm84d::Program", "другая программа TM-84D")
          : QCoreApplication::translate("tm84d::Program", "%1 (процесс %2, пользователь %3)")
                .arg(QString::fromStdString(holder.program), QString::number(holder.pid),
                     QString::fromStdString(holder.user));
  return QCoreApplication::translate("tm84d::Program",
                                     "С пультом TM-84D работает %1. Окно подключится к пульту, когда он освободится.")
      .arg(who);
}

// What the link asks of the windows, forwarded to the window that shows it. The link calls
// only from the UI thread, and only after the main window's first activation, when both
// windows exist.
class WindowBridge : public LinkUi {
 public:
  // On standard error and in a warning box over the update window.
  void tell(const QString& text) {
    std::fprintf(stderr, "tm84d: %s\n", qPrintable(text));
    if (fu_ == nullptr) return;
    // Shown once the search has ended: the box's own event loop must not run inside it.
    QMetaObject::invokeMethod(
        fu_, [fu = fu_, text] { fu->show_warning(text); }, Qt::QueuedConnection);
  }

  void attach(Tfmain* main, Tfu* fu) {
    main_ = main;
    fu_ = fu;
  }

  void set_controls_enabled(bool enabled) override {
    if (main_ != nullptr) main_->Cont(enabled);
  }
  void show_identity(const DeviceIdentity& id) override {
    if (fu_ != nullptr) fu_->show_identity(id);
  }
  void set_indicator_open() override {
    if (fu_ != nullptr) fu_->set_indicator_open();
  }
  void set_update_buttons_enabled(bool enabled) override {
    if (fu_ != nullptr) fu_->set_update_buttons_enabled(enabled);
  }
  void refresh() override {
    if (main_ != nullptr) main_->refresh();
  }
  void show_message(LinkMessage message) override {
    if (fu_ != nullptr) fu_->show_link_message(message);
  }
  void set_update_timer_interval(int ms) override {
    if (fu_ != nullptr) fu_->set_timer_interval(ms);
  }
  void report_access_denied(const std::string& node) override {
    tell(access_denied_text(node));
  }
  void report_panel_held(const PanelHolder& holder) override { tell(panel_held_text(holder)); }

 private:
  Tfmain* main_ = nullptr;
  Tfu* fu_ = nullptr;
};

}  // namespace

struct Program::Parts {
  Parts(Dialogs& dialogs, const LibraryFolders& library_folders, Language language)
      : translations(language),
        link(bridge), main(link, dialogs, library_folders), fu(link, dialogs, &main) {
    main.set_update_window(&fu);
    bridge.attach(&main, &fu);
  }
  ~Parts() {
    // The windows go first; nothing the link still hands over may reach them.
    link.terminate();
    bridge.attach(nullptr, nullptr);
  }

  // First: the windows take their texts in the chosen language as they are built.
  Translations translations;
  WindowBridge bridge;
  Link link;
  Tfmain main;
  Tfu fu;
};

Program::Program(Dialogs& dialogs, const std::filesystem::path& library_dir, Language language)
    : Program(dialogs, LibraryFolders(library_dir), language) {}

Program::Program(Dialogs& dialogs, const LibraryFolders& library_folders, Language language)
    : parts_(std::make_unique<Parts>(dialogs, library_folders, language)) {
  if (!parts_->translations.complete()) {
    std::fprintf(stderr, "tm84d: the English translation could not be loaded; the windows speak Russian\n");
  }
}

Program::~Program() = default;

int Program::run() {
  Tfmain& main = parts_->main;
  main.show();
  // Without a window manager (a bare X server, a kiosk) nothing else activates the window,
  // and the link starts on its first activation.
  main.activateWindow();
  const int status = QApplication::exec();
  // A failed set-up has been reported and has closed the window: not a success.
  return parts_->link.init_error().empty() ? status : 1;
}

Link& Program::link() { return parts_->link; }
Tfmain& Program::main_window() { return parts_->main; }
Tfu& Program::update_window() { return parts_->fu; }

}  // namespace tm84d

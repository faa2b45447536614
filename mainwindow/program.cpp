#include "mainwindow/program.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <cstdio>

#include "link/link.h"
#include "link/link_ui.h"
#include "mainwindow/program_messages.h"
#include "mainwindow/translations.h"
#include "mainwindow/umain.h"
#include "update/uu.h"

namespace tm84d {
namespace {

// What the link asks of the windows, forwarded to the window that shows it. The link calls
// only from the UI thread, and only after the main window's first activation, when both
// windows exist.
class WindowBridge : public LinkUi {
 public:
  explicit WindowBridge(Language language) : language_(language) {}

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
  void panel_opened(PanelState state) override {
    if (fu_ != nullptr) fu_->panel_opened(state);
  }
  void refresh() override {
    if (main_ != nullptr) main_->refresh();
  }
  void show_message(LinkMessage message) override {
    if (fu_ != nullptr) fu_->show_link_message(message);
  }
  void report_no_access(const std::string& node, int error) override { tell(no_access_text(node, error, language_)); }
  void report_panel_held(const PanelHolder& holder) override { tell(panel_held_text(holder)); }

 private:
  Language language_;  // the windows' language, for the access rule's remedy
  Tfmain* main_ = nullptr;
  Tfu* fu_ = nullptr;
};

}  // namespace

struct Program::Parts {
  Parts(Dialogs& dialogs, const LibraryFolders& library_folders, Language language)
      : translations(language),
        bridge(translations.complete() ? language : Language::russian),
        link(bridge), main(link, dialogs, library_folders), fu(link, dialogs, &main) {
    main.set_update_window(&fu);
    bridge.attach(&main, &fu);
    // The window asks for a refresh whenever it changes a control itself.
    link.refresh_on_change_only(true);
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

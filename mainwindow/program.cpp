#include "mainwindow/program.h"

#include "link/link.h"
#include "link/link_ui.h"
#include "mainwindow/qt_translations.h"
#include "mainwindow/umain.h"
#include "update/uu.h"

namespace tm84d {
namespace {

// What the link asks of the windows, forwarded to the window that shows it. The link calls
// only from the UI thread, and only after the main window's first activation, when both
// windows exist.
class WindowBridge : public LinkUi {
 public:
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

 private:
  Tfmain* main_ = nullptr;
  Tfu* fu_ = nullptr;
};

}  // namespace

struct Program::Parts {
  Parts(Dialogs& dialogs, const std::filesystem::path& library_dir)
      : link(bridge), main(link, dialogs, library_dir), fu(link, dialogs, &main) {
    main.set_update_window(&fu);
    bridge.attach(&main, &fu);
  }
  ~Parts() {
    // The windows go first; nothing the link still hands over may reach them.
    link.terminate();
    bridge.attach(nullptr, nullptr);
  }

  // First, so that the windows' own Qt texts are Russian from the start.
  std::unique_ptr<QTranslator> translations = install_qt_translations();
  WindowBridge bridge;
  Link link;
  Tfmain main;
  Tfu fu;
};

Program::Program(Dialogs& dialogs, const std::filesystem::path& library_dir)
    : parts_(std::make_unique<Parts>(dialogs, library_dir)) {}

Program::~Program() = default;

Link& Program::link() { return parts_->link; }
Tfmain& Program::main_window() { return parts_->main; }
Tfu& Program::update_window() { return parts_->fu; }

}  // namespace tm84d

#include "mainwindow/umain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "link/link.h"
#include "mainwindow/error_report.h"
#include "mainwindow/hs_speed_button.h"
#include "mainwindow/program_messages.h"
#include "mainwindow/umain_design.h"
#include "panel/panel_requests.h"
#include "widgets/dialogs.h"
#include "update/uu.h"

namespace tm84d {

void set_background(QWidget* edit, const QColor& color) {
  QPalette palette = edit->palette();
  if (palette.color(QPalette::Base) == color) return;
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Base, color);
  }
  edit->setPalette(palette);
}

Tfmain::Tfmain(Link& link, Dialogs& dialogs, LibraryFolders library_folders, QWidget* parent)
    : QMainWindow(parent),
      link_(link),
      store_(link.settings()),
      dialogs_(dialogs),
      library_folders_(std::move(library_folders)) {
  setObjectName(QStringLiteral("fmain"));
  build_controls();
  tmr_ = new QTimer(this);
  tmr_->setObjectName(QStringLiteral("tmr"));
  tmr_->setInterval(100);
  connect(tmr_, &QTimer::timeout, this, &Tfmain::tmrTimer);
  // A list skipped while it had the focus shows the record once the focus has left it.
  focus_watch_ = connect(qApp, &QApplication::focusChanged, this, [this] { controls_changed(); });
  tmr_->start();
  centre_on_screen();
  Cont(false);
}

Tfmain::~Tfmain() { disconnect(focus_watch_); }

void Tfmain::Cont(bool en) {
  // A control that is disabled with the focus would pass it on, or drop it so that the next
  // activation gives it to the first list; either way refresh would skip a list.
  if (!en) clear_active_control();
  for (QWidget* control : client_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    control->setEnabled(en);
  }
}

void Tfmain::refresh() {
  Tsettings s{};
  store_.update([&s](Tsettings& record) {
    normalise(record);
    s = record;
  });
  const Shown now{to_bytes(s), focusWidget()};
  if (!last_shown_ || last_shown_->record != now.record || last_shown_->focus != now.focus) {
    show_record(s);
    last_shown_ = now;
  }
  // A release owed to the panel goes out on top of the record it has just shown, not of one
  // from before a device search, which may have been another panel's.
  if (std::ranges::find(release_owed_, true) != release_owed_.end() && buttons_[0]->isEnabled()) {
    QTimer::singleShot(0, this, &Tfmain::send_lost_releases);
  }
}

void Tfmain::controls_changed() {
  last_shown_.reset();
  link_.want_refresh();
}

void Tfmain::show_record(const Tsettings& s) {
  const QWidget* active = focusWidget();
  for (int k = 0; k < key_count; ++k) {
    const auto ku = static_cast<std::size_t>(k);
    buttons_[ku]->set_color_style(static_cast<THSColorStyle>(key_light(s, k)));
    for (int line = 0; line < 2; ++line) {
      QLineEdit* edit = captions_[ku][static_cast<std::size_t>(line)];
      if (edit != active) show_caption(edit, read_caption(s, k, line));
    }
  }
  brightness_[brightness_.size() - 1 - static_cast<std::size_t>(brightness_step(s.brg))]->setChecked(true);
  show_lists(s);
  show_key_switch(s.key_state != 0);
}

void Tfmain::show_caption(QLineEdit* edit, const std::string& text) {
  const QString shown = QString::fromStdString(text);
  if (edit->text() != shown) edit->setText(shown);
  set_background(edit, caption_idle_color);
}

void Tfmain::show_lists(const Tsettings& s) {
  for (std::size_t kind = 0; kind < list_kinds.size(); ++kind) {
    const Field& f = field(list_kinds[kind].field);
    for (int k = 0; k < key_count; ++k) show_list(lists_[kind][static_cast<std::size_t>(k)], f, f.of(s, k));
  }
  const Field& key_func = field(FieldId::key_func);
  show_list(key_func_, key_func, key_func.of(s, 0));
}

void Tfmain::show_list(QComboBox* list, const Field& f, std::uint8_t value) {
  // The operator's list is left alone while it has the focus. Setting the selection emits no
  // `activated`, so no change handler runs and nothing is sent.
  if (list == focusWidget()) return;
  list->setCurrentIndex(f.shown_item(value));
}

void Tfmain::show_key_switch(bool on) {
  key_->setText(on ? tr("ON") : tr("OFF"));
  set_background(key_, on ? key_on_color : key_off_color);
}

void Tfmain::save(const Edit& edit) {
  // A save asked for while another waits for the slot (a handler run inside that wait) is
  // placed after it, so the panel receives the writes in the order they were made: a release
  // never overtakes its press.
  // Every edit is the operator's change of a control: shown, it may differ from the record
  // the next refresh brings even where that equals the one shown last.
  controls_changed();
  saves_waiting_.push_back(edit);
  if (saving_) return;
  saving_ = true;
  while (!saves_waiting_.empty()) {
    const Edit next = std::move(saves_waiting_.front());
    saves_waiting_.pop_front();
    // User input stays queued meanwhile; timers, painting and the link's hand-overs go on.
    link_.save(next, [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
  }
  saving_ = false;
}

void Tfmain::clear_active_control() {
  // The window itself takes the focus: a window left with no focus at all would give it to
  // its first list on its next activation.
  setFocus(Qt::OtherFocusReason);
}

void Tfmain::tmrTimer() {
  if (link_.boot_mode()) return;
  place_poll(link_);
}

bool Tfmain::event(QEvent* event) {
  // A modal box over the window, or another window taking over, may take the mouse button's
  // release away from a key button.
  if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowDeactivate) {
    let_go_of_keys();
  }
  const bool handled = QMainWindow::event(event);
  if (event->type() == QEvent::WindowActivate && !activated_) {
    activated_ = true;
    FormActivate();
  }
  return handled;
}

void Tfmain::FormActivate() {
  const bool ready = link_.usb_init(library_folders_);
  if (ready) {
    const QString note = library_note(link_.library_placement());
    if (!note.isEmpty()) std::fprintf(stderr, "tm84d: %s\n", qPrintable(note));
    return;
  }
  // The fixed text stays the box's first line; the reason below it tells what to mend.
  const QString failed = tr("Не удалось инициализировать USB!");
  const QString reason = set_up_failure(link_.library_placement(), link_.init_error());
  std::fprintf(stderr, "tm84d: %s %s\n", qPrintable(failed), qPrintable(reason));
  dialogs_.message(fu_, QMessageBox::Critical, update_window_title(), failed + QLatin1Char('\n') + reason,
                   QMessageBox::Ok | QMessageBox::Cancel);
  close();
}

void Tfmain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The frame's size is known only once the window is on the screen: centre it again then.
  if (!shown_) {
    shown_ = true;
    centre_on_screen();
  }
}

void Tfmain::closeEvent(QCloseEvent* event) {
  link_.terminate();
  event->accept();
}

namespace {

// Focus that goes only because the window is deactivated, or a menu or list popup opens, is
// no leaving of an edit: the typing goes on when it comes back.
bool leaves_for_good(const QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
         reason != Qt::MenuBarFocusReason;
}

}  // namespace

bool Tfmain::eventFilter(QObject* watched, QEvent* event) {
  if (auto* list = qobject_cast<QComboBox*>(watched)) {
    // The wheel passing over a list is no choice of the operator's: only a list opened or
    // focused by a click or the keyboard takes it.
    return event->type() == QEvent::Wheel && !list->hasFocus();
  }
  auto* edit = qobject_cast<QLineEdit*>(watched);
  if (edit == nullptr) return QMainWindow::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::FocusIn:
      // Whatever brought the focus, an edit that is not being edited yet is entered now; the
      // one being edited keeps its typing when the window comes back to it. Another edit
      // still marked as being edited (the focus moved while the window was inactive) is left.
      if (edit == editing_) break;
      if (editing_ != nullptr) capExit(editing_);
      capEnter(edit);
      break;
    case QEvent::FocusOut:
      if (edit == editing_ && leaves_for_good(static_cast<QFocusEvent*>(event))) capExit(edit);
      break;
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        capKeyDown(edit);
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace tm84d

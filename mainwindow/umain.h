#pragma once
// Tfmain, the main window: five key columns, the key switch and the menus. The widgets hold
// no state of their own: they show the one settings record and write every edit into it,
// sending the record's written part to the panel at once.
#include <QMainWindow>
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "link/library_folder.h"
#include "settings/tsettings.h"
#include "settings/value_names.h"

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace tm84d {

class Dialogs;
class Link;
class SettingsStore;
class THSSpeedButton;
class Tfu;
struct Field;
struct ListKind;

class Tfmain : public QMainWindow {
  Q_OBJECT

 public:
  // FormCreate: builds the controls, centres the window on the screen and disables the
  // controls. The link is set up on the first activation, with its library file in one of
  // `library_folders`.
  Tfmain(Link& link, Dialogs& dialogs, LibraryFolders library_folders, QWidget* parent = nullptr);
  // Stops watching the focus first: the base classes' destructors move it.
  ~Tfmain() override;

  // The update window, created after this one; its commands and the link's start-up error
  // need it.
  void set_update_window(Tfu* fu) { fu_ = fu; }

  // Enables or disables every control placed on the window; the menu stays usable.
  void Cont(bool en);
  // Normalises the record in place and shows it. A record equal to the one shown last, with
  // the same control holding the focus, is not shown again: every control shows it already,
  // unless a handler has changed a control since (see controls_changed).
  void refresh();

 protected:
  bool event(QEvent* event) override;                   // FormActivate
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;         // FormClose
  bool eventFilter(QObject* watched, QEvent* event) override;  // caption edits

 private:
  using Edit = std::function<void(Tsettings&)>;

  void build_controls();
  void build_column(int k);
  void build_labels();
  void build_key_switch();
  void build_menu();
  void set_tab_order();
  void centre_on_screen();
  QComboBox* add_list(const QString& name, int tag, const QRect& geometry,
                      std::span<const std::string_view> items, int design_index);
  void connect_command(QAction* action, void (Tfmain::*handler)());

  // save: has the link write `edit` into the record and place the written part as a settings
  // write once the slot is free, while the window handles its messages (Link::save). A save
  // asked for during another's wait is placed after it.
  void save(const Edit& edit = {});
  // Gives the keyboard focus to the window itself, so that no control holds it.
  void clear_active_control();
  void list_change(const ListKind& kind, QComboBox* sender, int index);
  void key_funcChange(int index);
  void brgChange(QAction* item);
  void key_down(int k);
  void key_up(int k);
  void key_lost(int k);
  void send_lost_releases();
  void let_go_of_keys();
  void capEnter(QLineEdit* edit);
  void capExit(QLineEdit* edit);
  void capKeyDown(QLineEdit* edit);
  void tmrTimer();
  void FormActivate();

  // Menu commands; any error they let escape goes to the error report.
  void loadFileClick();
  void saveFileClick();
  void toCloseClick();
  void UpdateFWClick();
  void defaultClick();
  void AboutClick();

  void show_record(const Tsettings& s);
  // A handler changed what a control shows outside refresh (the operator's own choice, a
  // caption being edited or left), or the focus moved: the next poll's refresh shows the whole
  // record again, even if the panel's answer changed nothing.
  void controls_changed();
  void show_lists(const Tsettings& s);
  void show_list(QComboBox* list, const Field& f, std::uint8_t value);
  void show_caption(QLineEdit* edit, const std::string& text);
  void show_key_switch(bool on);

  Link& link_;
  SettingsStore& store_;
  Dialogs& dialogs_;
  LibraryFolders library_folders_;
  Tfu* fu_ = nullptr;
  bool activated_ = false;
  bool shown_ = false;
  QString cap_buffer_;
  QLineEdit* editing_ = nullptr;  // the caption edit being edited, if any
  std::deque<Edit> saves_waiting_;
  bool saving_ = false;
  std::array<bool, key_count> release_owed_{};  // keys let go of while the panel was away
  QMetaObject::Connection focus_watch_;
  // What the last refresh showed, and which control held the focus then (refresh skips it).
  struct Shown {
    SettingsBytes record;
    const QWidget* focus;
  };
  std::optional<Shown> last_shown_;

  QWidget* client_ = nullptr;
  std::array<THSSpeedButton*, key_count> buttons_{};
  std::array<std::array<QLineEdit*, 2>, key_count> captions_{};
  std::array<std::array<QComboBox*, key_count>, 5> lists_{};  // by ListKind, then key
  QComboBox* key_func_ = nullptr;
  QLineEdit* key_ = nullptr;
  // By menu index, the brightest first: the item for step b is the last but b.
  std::array<QAction*, brightness_names.size()> brightness_{};
  QActionGroup* brightness_group_ = nullptr;
  QTimer* tmr_ = nullptr;
};

}  // namespace tm84d

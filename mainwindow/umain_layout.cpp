// The main window's design: every control with its name, Tag, place and size at 96 pixels
// per inch, the menus and the tab order.
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>

#include "mainwindow/hs_speed_button.h"
#include "mainwindow/umain.h"
#include "mainwindow/umain_design.h"
#include "widgets/window_font.h"
#include "settings/fields.h"

namespace tm84d {
namespace {

// The client area is as wide as five columns: another key count needs another design.
constexpr std::array column_x = {20, 172, 325, 478, 630};
static_assert(column_x.size() == key_count, "every key has its column");
constexpr int column_width = 138;

// A label row that names fewer columns than there are keys would leave one without its label.
consteval bool every_column_labelled() {
  for (const LabelDesign& design : label_designs) {
    for (std::size_t k = 0; k < key_count; ++k) {
      if (design.names[k] == nullptr || design.top[k] == 0) return false;
    }
  }
  return true;
}
static_assert(every_column_labelled(), "every column has its labels");

QString text_of(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A list's item in the windows' language.
QString list_text(std::string_view source) {
  return QCoreApplication::translate("Values", std::string(source).c_str());
}

void set_tag(QObject* object, int tag) { object->setProperty("Tag", tag); }

// A second line would add a whole line spacing to the label's own layout.
bool one_line(const QLabel* label, const QFontMetrics& metrics) {
  return 2 * label->heightForWidth(label->width()) < 3 * metrics.lineSpacing();
}

// Closes up the letters of `font`, and shrinks it only if that is not enough, until
// `fits(font)` holds or the font is as small as it may get.
template <class Fits>
QFont narrowed(QFont font, Fits fits) {
  for (int spacing = 99; !fits(font) && spacing >= 85; --spacing) {
    font.setLetterSpacing(QFont::PercentageSpacing, spacing);
  }
  while (!fits(font) && font.pixelSize() > 8) font.setPixelSize(font.pixelSize() - 1);
  return font;
}

// The labels are one line high. A face wider than the one they were designed for would wrap
// or cut their text, so such a label is narrowed. A wrapping label is asked for its own
// layout, which breaks lines a little before the plain width of the text.
void fit_to_width(QLabel* label) {
  label->setFont(narrowed(label->font(), [label](const QFont& font) {
    label->setFont(font);
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(label->text()) <= label->width() &&
           (!label->wordWrap() || one_line(label, metrics));
  }));
}

// The room a list's style gives the text of its current item.
int text_room(const QComboBox* combo) {
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = false;
  option.frame = true;
  option.rect = QRect(QPoint(0, 0), combo->size());
  return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
}

// A list's longest item must be read whole in the list's field, as a label's text must fit
// its box.
void fit_items(QComboBox* combo) {
  const int room = text_room(combo);
  const auto fits = [combo, room](const QFont& font) {
    const QFontMetrics metrics(font);
    for (int i = 0; i < combo->count(); ++i) {
      if (metrics.horizontalAdvance(combo->itemText(i)) > room) return false;
    }
    return true;
  };
  if (!fits(combo->font())) combo->setFont(narrowed(combo->font(), fits));
}

}  // namespace

void Tfmain::build_controls() {
  setWindowTitle(QStringLiteral("TM-84D"));
  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("client"));
  client_->setFixedSize(design_client_size);
  client_->setFont(window_font(13));
  client_->setBackgroundRole(QPalette::Button);
  client_->setAutoFillBackground(true);
  setCentralWidget(client_);
  for (int k = 0; k < key_count; ++k) build_column(k);
  build_labels();
  build_key_switch();
  build_menu();
  set_tab_order();
}

void Tfmain::build_column(int k) {
  const int x = column_x[static_cast<std::size_t>(k)];
  auto* button = new THSSpeedButton(QString::number(k + 1), client_);
  button->setObjectName(QStringLiteral("b%1").arg(k));
  set_tag(button, k);
  button->setGeometry(x, 20, column_width, 57);
  button->set_caption_font(window_font(21));
  button->set_hot_track_font(window_font(13));
  connect(button, &THSSpeedButton::mouse_down, this, [this, k] { key_down(k); });
  connect(button, &THSSpeedButton::mouse_up, this, [this, k] { key_up(k); });
  connect(button, &THSSpeedButton::lost, this, [this, k] { key_lost(k); });
  buttons_[static_cast<std::size_t>(k)] = button;

  for (int line = 0; line < 2; ++line) {
    auto* edit = new QLineEdit(client_);
    edit->setObjectName(QStringLiteral("cap%1_%2").arg(k).arg(line));
    set_tag(edit, 2 * k + line);
    edit->setGeometry(x, line == 0 ? 83 : 107, column_width, 18);
    edit->setFrame(false);
    // The edits are disabled until a panel is found, and the style's disabled edit colour is
    // the window's own face: they would not be seen. They keep the default edit colour until
    // the first refresh sets theirs.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Disabled, QPalette::Base, palette.color(QPalette::Active, QPalette::Base));
    edit->setPalette(palette);
    edit->setAlignment(Qt::AlignCenter);
    edit->installEventFilter(this);
    captions_[static_cast<std::size_t>(k)][static_cast<std::size_t>(line)] = edit;
  }

  for (std::size_t kind = 0; kind < list_kinds.size(); ++kind) {
    const ListKind& list = list_kinds[kind];
    QComboBox* combo = add_list(QString::fromLatin1(list.name) + QString::number(k), k,
                                QRect(x, list.top, column_width, 24), field(list.field).texts, list.design_index);
    connect(combo, &QComboBox::activated, this,
            [this, &list, combo](int index) { list_change(list, combo, index); });
    lists_[kind][static_cast<std::size_t>(k)] = combo;
  }
}

QComboBox* Tfmain::add_list(const QString& name, int tag, const QRect& geometry,
                            std::span<const std::string_view> items, int design_index) {
  auto* combo = new QComboBox(client_);
  combo->setObjectName(name);
  set_tag(combo, tag);
  combo->setGeometry(geometry);
  combo->setEditable(false);
  // The wheel gives no focus (see eventFilter).
  combo->setFocusPolicy(Qt::StrongFocus);
  combo->installEventFilter(this);
  for (std::string_view item : items) combo->addItem(list_text(item));
  combo->setCurrentIndex(design_index);
  fit_items(combo);
  return combo;
}

void Tfmain::build_labels() {
  for (const LabelDesign& design : label_designs) {
    for (int k = 0; k < key_count; ++k) {
      const auto ku = static_cast<std::size_t>(k);
      auto* label = new QLabel(tr(design.text), client_);
      label->setObjectName(QString::fromLatin1(design.names[ku]));
      label->setGeometry(k == 0 ? design.first_x : column_x[ku], design.top[ku], column_width, 16);
      label->setAlignment(Qt::AlignCenter);
      label->setWordWrap(design.wraps);
      fit_to_width(label);
    }
  }
}

void Tfmain::build_key_switch() {
  auto* label = new QLabel(tr("Ключ"), client_);
  label->setObjectName(QStringLiteral("lbl18"));
  label->setGeometry(330, 399, 41, 16);
  label->setAlignment(Qt::AlignCenter);
  fit_to_width(label);

  key_ = new QLineEdit(tr("OFF"), client_);
  key_->setObjectName(QStringLiteral("key"));
  key_->setGeometry(377, 394, 57, 24);
  key_->setReadOnly(true);
  key_->setAlignment(Qt::AlignCenter);
  key_->setEnabled(false);
  set_background(key_, key_off_color);

  key_func_ = add_list(QStringLiteral("key_func"), 0, QRect(293, 419, 201, 24), field(FieldId::key_func).texts, 1);
  connect(key_func_, &QComboBox::activated, this, &Tfmain::key_funcChange);
}

void Tfmain::build_menu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("mm"));
  QMenu* file = bar->addMenu(tr("Файл"));
  file->setObjectName(QStringLiteral("N3"));
  const auto add = [this](QMenu* menu, const char* name, const QString& caption,
                          void (Tfmain::*handler)()) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    connect_command(action, handler);
  };
  add(file, "loadFile", tr("Загрузить из файла"), &Tfmain::loadFileClick);
  add(file, "saveFile", tr("Сохранить в файл"), &Tfmain::saveFileClick);
  add(file, "toClose", tr("Закрыть"), &Tfmain::toCloseClick);

  QAction* update = bar->addAction(tr("Обновление ПО"));
  update->setObjectName(QStringLiteral("UpdateFW"));
  connect_command(update, &Tfmain::UpdateFWClick);
  QAction* reset = bar->addAction(tr("Сброс"));
  reset->setObjectName(QStringLiteral("defClick"));
  connect_command(reset, &Tfmain::defaultClick);

  QMenu* brightness = bar->addMenu(tr("Яркость"));
  brightness->setObjectName(QStringLiteral("BrightnessSel"));
  brightness_group_ = new QActionGroup(this);
  brightness_group_->setExclusive(true);
  for (std::size_t index = 0; index < brightness_.size(); ++index) {
    const std::size_t step = brightness_.size() - 1 - index;
    QAction* item = brightness->addAction(text_of(field(FieldId::brg).texts[step]));
    item->setObjectName(QString::fromLatin1(brightness_item_names[index]));
    item->setCheckable(true);
    set_tag(item, static_cast<int>(step));
    brightness_group_->addAction(item);
    brightness_[index] = item;
  }
  connect(brightness_group_, &QActionGroup::triggered, this, &Tfmain::brgChange);

  QAction* about = bar->addAction(tr("Об изделии"));
  about->setObjectName(QStringLiteral("About"));
  connect_command(about, &Tfmain::AboutClick);
}

void Tfmain::set_tab_order() {
  QWidget* previous = nullptr;
  const auto chain = [&previous](QWidget* next) {
    if (previous != nullptr) QWidget::setTabOrder(previous, next);
    previous = next;
  };
  const auto lists_of = [&](int k) {
    for (std::size_t kind = 0; kind < 4; ++kind) chain(lists_[kind][static_cast<std::size_t>(k)]);
  };
  const auto captions_of = [&](int k) {
    for (QLineEdit* edit : captions_[static_cast<std::size_t>(k)]) chain(edit);
  };
  // Two columns of lists, then their captions; the same again; the last column; then the
  // groups and the key switch.
  static_assert(key_count == 5, "the tab order is designed for five columns");
  lists_of(0);
  lists_of(1);
  captions_of(0);
  captions_of(1);
  lists_of(2);
  lists_of(3);
  captions_of(2);
  captions_of(3);
  lists_of(4);
  captions_of(4);
  for (QComboBox* group : lists_[group_kind]) chain(group);
  chain(key_func_);
  chain(key_);
}

void Tfmain::centre_on_screen() {
  adjustSize();
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize area = screen->geometry().size();
  const QSize outer = frameGeometry().size();
  move(area.width() / 2 - outer.width() / 2, area.height() / 2 - outer.height() / 2);
}

}  // namespace tm84d

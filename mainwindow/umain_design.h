#pragma once
// Design data of the main window shared by its construction and its handlers: the five kinds
// of per-key list, the label rows and the colours the code sets.
#include <QColor>
#include <QCoreApplication>
#include <QSize>
#include <QString>
#include <array>

#include "settings/fields.h"
#include "settings/tsettings.h"
#include "settings/value_names.h"

class QWidget;

namespace tm84d {

inline constexpr QSize design_client_size(788, 463);

// One row of per-key lists: the control name's stem, its top, the record field it shows (its
// items are the field's list), its design-time selection and whether it keeps the focus after
// a change.
struct ListKind {
  const char* name;
  int top;
  FieldId field;
  int design_index;
  bool keeps_focus;
};

// In the order refresh sets them.
inline constexpr std::array<ListKind, 5> list_kinds = {{
    {"tout", 158, FieldId::otype, 0, false},
    {"tsource", 206, FieldId::source, 1, false},
    {"tcolor", 255, FieldId::act_color, 1, false},
    {"tncolor", 304, FieldId::nact_color, 2, false},
    {"group", 352, FieldId::group, 0, true},
}};
inline constexpr std::size_t group_kind = 4;

struct LabelDesign {
  const char* text;  // UTF-8, the source of its translation
  std::array<const char*, key_count> names;
  int first_x;  // the first column's label; the others start at their column
  std::array<int, key_count> top;
  bool wraps;
};

inline constexpr std::array<LabelDesign, 5> label_designs = {{
    {QT_TRANSLATE_NOOP("tm84d::Tfmain", "Тип выхода"), {"Label0_0", "Label1_0", "lbl1", "lbl5", "lbl9"}, 23,
     {136, 140, 140, 140, 140}, false},
    {QT_TRANSLATE_NOOP("tm84d::Tfmain", "Источник подсветки"), {"Label0_1", "Label1_1", "lbl2", "lbl6", "lbl10"}, 20,
     {189, 188, 189, 188, 189}, true},
    {QT_TRANSLATE_NOOP("tm84d::Tfmain", "Цвет активной"), {"Label0_2", "Label1_2", "lbl3", "lbl7", "lbl11"}, 20,
     {238, 238, 238, 238, 238}, true},
    {QT_TRANSLATE_NOOP("tm84d::Tfmain", "Цвет неактивной"), {"Label0_3", "Label1_3", "lbl4", "lbl8", "lbl12"}, 20,
     {286, 286, 286, 286, 286}, true},
    {QT_TRANSLATE_NOOP("tm84d::Tfmain", "Группа зависимости"), {"lbl13", "lbl14", "lbl15", "lbl16", "lbl17"}, 20,
     {334, 334, 334, 334, 334}, true},
}};

// Brightness items in menu order, the brightest first: the item at index i stands for the
// last step but i.
inline constexpr std::array brightness_item_names = {"N1001", "N881", "N751", "N621",
                                                     "N501",  "N381", "N251", "N121"};
static_assert(brightness_item_names.size() == brightness_names.size(), "one menu item per brightness step");

inline constexpr QColor caption_editing_color(255, 255, 0);
inline constexpr QColor caption_idle_color(250, 250, 250);
inline constexpr QColor key_on_color(210, 255, 210);
inline constexpr QColor key_off_color(249, 217, 217);

// The background of an edit field (its base colour in every state).
void set_background(QWidget* edit, const QColor& color);

}  // namespace tm84d

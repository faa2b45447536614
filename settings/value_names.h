#pragma once
// The texts the window's lists show for the values of the settings record (UTF-8), in value
// order: the item index of each list is the value of its field. They are the program's own
// Russian; the windows show them translated when they speak another language (context
// "Values"), the command-line tool as they stand.
#include <array>
#include <string_view>

// Marks a list text for the translation tools, which know it as QT_TRANSLATE_NOOP; this
// library does without Qt.
#define TM84D_TRANSLATE_NOOP(context, text) text

namespace tm84d {

inline constexpr std::array<std::string_view, 4> otype_names = {
    TM84D_TRANSLATE_NOOP("Values", "Toggle"), TM84D_TRANSLATE_NOOP("Values", "Push Down"),
    TM84D_TRANSLATE_NOOP("Values", "Pulse 200 ms"), TM84D_TRANSLATE_NOOP("Values", "Pulse 400 ms")};
inline constexpr std::array<std::string_view, 4> source_names = {
    TM84D_TRANSLATE_NOOP("Values", "Не активна"), TM84D_TRANSLATE_NOOP("Values", "ВЫХОД"),
    TM84D_TRANSLATE_NOOP("Values", "GPI"), TM84D_TRANSLATE_NOOP("Values", "invert GPI")};
// Shared by the active and the inactive colour lists.
inline constexpr std::array<std::string_view, 4> color_names = {
    TM84D_TRANSLATE_NOOP("Values", "Не подсвечена"), TM84D_TRANSLATE_NOOP("Values", "Зелёный"),
    TM84D_TRANSLATE_NOOP("Values", "Красный"), TM84D_TRANSLATE_NOOP("Values", "Жёлтый")};
inline constexpr std::array<std::string_view, 3> group_names = {
    TM84D_TRANSLATE_NOOP("Values", "Независимая"), TM84D_TRANSLATE_NOOP("Values", "Группа №1"),
    TM84D_TRANSLATE_NOOP("Values", "Группа №2")};
inline constexpr std::array<std::string_view, 3> key_func_names = {
    TM84D_TRANSLATE_NOOP("Values", "Не используется"),
    TM84D_TRANSLATE_NOOP("Values", "Блокировка клавиатуры"),
    TM84D_TRANSLATE_NOOP("Values", "Отключение выходов")};
// Indexed by the brightness step; the window shows `brg` by its three low bits. Numbers read
// the same in every language.
inline constexpr std::array<std::string_view, 8> brightness_names = {
    "12%", "25%", "38%", "50%", "62%", "75%", "88%", "100%"};

}  // namespace tm84d

#pragma once
// The texts the window's lists show for the values of the settings record (UTF-8), in value
// order: the item index of each list is the value of its field.
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace tm84d {

inline constexpr std::array<std::string_view, 4> otype_names = {
    "Toggle", "Push Down", "Pulse 200 ms", "Pulse 400 ms"};
inline constexpr std::array<std::string_view, 4> source_names = {
    "Не активна", "ВЫХОД", "GPI", "invert GPI"};
// Shared by the active and the inactive colour lists.
inline constexpr std::array<std::string_view, 4> color_names = {
    "Не подсвечена", "Зелёный", "Красный", "Жёлтый"};
inline constexpr std::array<std::string_view, 3> group_names = {
    "Независимая", "Группа №1", "Группа №2"};
inline constexpr std::array<std::string_view, 3> key_func_names = {
    "Не используется", "Блокировка клавиатуры", "Отключение выходов"};
// Indexed by the brightness step; the window shows `brg` by its three low bits.
inline constexpr std::array<std::string_view, 8> brightness_names = {
    "12%", "25%", "38%", "50%", "62%", "75%", "88%", "100%"};

// The list text of `value`, or the value as a decimal number when the list has no item for it.
std::string value_text(std::span<const std::string_view> names, int value);

}  // namespace tm84d

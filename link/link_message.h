#pragma once
// The messages reply dispatch asks the user interface to show.
namespace tm84d {

// Shown with the title "Обновление программного обеспечения", the information icon and OK,
// owned by the update window.
enum class LinkMessage {
  update_succeeded,  // "Обновление завершено успешно!"
  update_failed,     // "Ошибка в процессе обновления"
  error,             // "Error!"
  settings_reset,    // "Настройки сброшены!"
};

}  // namespace tm84d

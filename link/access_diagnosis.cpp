#include "link/access_diagnosis.h"

#include "link/device_match.h"

namespace tm84d {

std::string_view device_node(const THIDdevice& device) {
  std::string_view path = short_string(device.Path);
  while (!path.empty() && path.back() == '\0') path.remove_suffix(1);
  return path;
}

bool access_denied(const THIDdevice& device) { return device.ReadWrite == 0; }

std::string access_denied_text(std::string_view node) {
  const std::string rule(access_rule_file);
  return "Пульт TM-84D найден (" + std::string(node) +
         "), но доступ к нему запрещён. Установите правило udev " + rule +
         " (пакет tm84d кладёт его в /usr/lib/udev/rules.d, иначе скопируйте файл в "
         "/etc/udev/rules.d), выполните «sudo udevadm control --reload» и переподключите пульт.";
}

}  // namespace tm84d

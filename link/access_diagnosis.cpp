/*
 * Reads a device record's node and access state, and sorts and words errno values.
 */
#include "link/access_diagnosis.h"

#include <locale.h>
#include <string.h>

#include <cerrno>

#include "link/device_match.h"

namespace tm84d {

// The view points into the record and must not outlive it.
std::string_view device_node(const THIDdevice& device) {
  std::string_view path = short_string(device.Path);
  while (!path.empty() && path.back() == '\0') path.remove_suffix(1);
  return path;
}

bool access_denied(const THIDdevice& device) { return device.ReadWrite == 0; }

bool is_permission_error(int error) { return error == EACCES || error == EPERM; }

std::string english_error_text(int error) {
  // Created on the first call and kept; if that fails, strerror answers in the current locale.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale != static_cast<locale_t>(nullptr) ? ::strerror_l(error, c_locale) : ::strerror(error);
}

}  // namespace tm84d

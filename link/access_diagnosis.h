#pragma once
// A panel that the system lists but that cannot be opened for reading and writing: which node
// it is, whether the user lacks the right to it (the access rule is the remedy) or something
// else failed (then the error itself is the news), and the remedy's words. Pure, no I/O.
#include <string>
#include <string_view>

#include "hidlib/hidlib.h"

namespace tm84d {

// The device node a record names (its path without the closing NUL).
std::string_view device_node(const THIDdevice& device);

// The scan could not open the device for reading and writing: it can be asked who it is, but
// no report reaches it.
bool access_denied(const THIDdevice& device);

// Whether `error`, the errno of opening a node for reading and writing, says that this user
// may not (EACCES, EPERM): only then is the access rule the remedy.
bool is_permission_error(int error);

// The system's words for `error` in English, whatever the locale, for texts that are English
// throughout.
std::string english_error_text(int error);

// What to do when the user may not open the panel: the access rule, where a package and a
// hand install put it, how to apply it and how to let a user without a seat in. One
// paragraph in each language, made from packaging/access-remedy.*.txt.
struct AccessRemedy {
  std::string_view russian;
  std::string_view english;
};
const AccessRemedy& access_remedy();

}  // namespace tm84d

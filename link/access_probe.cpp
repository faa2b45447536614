#include "link/access_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tm84d {

int read_write_open_error(std::string_view node) {
  if (node.empty() || node.front() != '/') return EACCES;
  // Non-blocking and no controlling terminal: the probe must neither wait nor change anything.
  const int fd = ::open(std::string(node).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return EACCES;
}

}  // namespace tm84d

#pragma once
// Whose virtual bus this is. A bus served by another user would see every record and firmware
// image sent to its panels, so the library takes only a bus of this user's or root's, in a
// folder nobody else may swap it in, unless HIDLIB_SHARED_BUS=1 says another's is meant.
#include <string>

namespace hidbus {

// The variable that lets a bus of another user be used on purpose, set to 1.
inline constexpr const char* shared_bus_variable = "HIDLIB_SHARED_BUS";

// Why the bus at `socket_path`, connected as `fd`, is not taken; empty when it is. The server's
// user comes from the kernel (the peer's credentials), the socket file's owner and its folder's
// mode from the file system.
std::string foreign_bus(const std::string& socket_path, int fd);

}  // namespace hidbus

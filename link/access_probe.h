#pragma once
// Why a listed panel could not be opened for reading and writing. The HID library's device
// record says only that it could not (its ReadWrite byte), so the link asks the system again.
#include <string_view>

namespace tm84d {

// The errno of opening `node` for reading and writing, asked of a node that the scan could not
// open so. EACCES also when it opens now (access was given since the scan, whose verdict
// stands until the next scan) and for a node that is no file path (a device on the virtual
// HID bus, whose server refuses only for access).
int read_write_open_error(std::string_view node);

}  // namespace tm84d

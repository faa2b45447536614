/*
 * Passes a fixed command to the caller's Link and returns its result unchanged; the poll alone can
 * skip the wait.
 */
#include "panel/panel_requests.h"

#include "link/commands.h"
#include "link/link.h"

namespace tm84d {

bool place_poll(Link& link) { return link.place(cmd_poll); }
bool poll_and_wait(Link& link) { return link.send_and_wait(cmd_poll); }
bool reset_settings(Link& link) { return link.send_and_wait(cmd_reset); }
bool close_boot_loader(Link& link) { return link.send_and_wait(cmd_close); }

}  // namespace tm84d

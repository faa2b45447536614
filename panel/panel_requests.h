#pragma once
// The panel's requests besides the settings write (Link::save) and the update's, by what they
// do, so that no front end needs to know a command code.
namespace tm84d {

class Link;

// A poll, placed without waiting; false when the slot is taken. The reply comes as a refresh.
bool place_poll(Link& link);
// A poll, waiting until it is sent; the send's result.
bool poll_and_wait(Link& link);
// The boot loader's settings reset (cmd_reset), waiting until sent; its confirmation comes as
// a message of reply dispatch.
bool reset_settings(Link& link);
// Leaves the boot loader for the firmware (cmd_close), waiting until sent.
bool close_boot_loader(Link& link);

}  // namespace tm84d

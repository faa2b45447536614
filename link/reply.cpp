/*
 * Maps a reply's code and payload to a ReplyAction, whose fields keep their empty defaults unless
 * a case sets them.
 */
#include "link/reply.h"

#include "link/commands.h"

namespace tm84d {

ReplyAction classify_reply(std::uint8_t cmd, std::span<const std::uint8_t> payload) {
  ReplyAction action;
  switch (cmd) {
    case cmd_poll:
    case cmd_save:
      // Tested first, because first<N>() on a shorter span is undefined; bytes past the record are
      // ignored.
      if (payload.size() >= settings_size) {
        action.record = from_bytes(payload.first<settings_size>());
        // A save's reply replaces the record too, but leaves refresh false.
        action.refresh = cmd == cmd_poll;
      }
      break;
    case cmd_finish:
      if (!payload.empty()) {
        action.message = payload[0] != 0 ? LinkMessage::update_succeeded : LinkMessage::update_failed;
      }
      break;
    case cmd_close:
      action.message = LinkMessage::error;
      break;
    case cmd_reset:
      action.message = LinkMessage::settings_reset;
      break;
    default:
      break;
  }
  return action;
}

}  // namespace tm84d

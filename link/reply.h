#pragma once
// What a tested reply from the panel asks of the link: pure, no I/O.
#include <cstdint>
#include <optional>
#include <span>

#include "link/link_message.h"
#include "settings/tsettings.h"

namespace tm84d {

struct ReplyAction {
  // Replaces the settings record (replies 0 and 128).
  std::optional<Tsettings> record;
  // The record is a poll reply and the main window should show it.
  bool refresh = false;
  // A message for the operator (replies 250, 252, 253).
  std::optional<LinkMessage> message;
};

// Replies that are too short for what they carry (a settings reply with fewer than 124
// payload bytes, an update verdict with none) and unknown codes ask for nothing.
ReplyAction classify_reply(std::uint8_t cmd, std::span<const std::uint8_t> payload);

}  // namespace tm84d

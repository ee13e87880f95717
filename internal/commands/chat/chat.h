#pragma once

// The `chat` command group: conversations with the platform's agent about a
// code project.

#include "lib/base/duration.h"
#include "lib/cli/command.h"

namespace commands::chat {

// The group with its sub-commands; built on the first call.
lib::cli::Command& Cmd();

// After a stream ends on a pending card: how long, and how often, the turn
// is read until the card can be seen (tests shorten them).
extern lib::base::Duration turnSettleGrace;
extern lib::base::Duration turnSettlePoll;
// How often `chat send --wait` reads the chat's feed.
extern lib::base::Duration sendWaitInterval;

}  // namespace commands::chat

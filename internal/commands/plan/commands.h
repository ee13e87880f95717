#pragma once

// The constructors of the `plan` sub-commands, one source file each, and the
// planning wait they share; the group (plan.cpp) adds them in its fixed order.

#include <optional>
#include <string>
#include <vector>

#include "internal/corvane/agentevents.h"
#include "internal/corvane/services.h"
#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/cli/command.h"

namespace commands::plan {

lib::cli::Command* newCreateCmd();
lib::cli::Command* newRespondCmd();
lib::cli::Command* newListCmd();
lib::cli::Command* newGetCmd();
lib::cli::Command* newDeleteCmd();
lib::cli::Command* newBuildCmd();
lib::cli::Command* newTasksCmd();
lib::cli::Command* newExportCmd();

// The agent asked in prose, without a card (exit code 8).
struct questionInChat {
  std::string chatID;
};
lib::base::Error questionInChatError(const std::string& chatID);

bool planningIsComplete(const corvane::Plan& plan);
std::string respondHint(const corvane::Plan& plan);

struct planningResult {
  corvane::Plan plan;
  lib::base::Error err;
};
// A message sent to the planning chat, whose turn must end before the plan
// is looked at: where its turn starts, and its text.
struct sentMessage {
  corvane::TurnStart start;
  std::string text;
};
// Follows the planning agent until the plan is complete, answering its
// question cards from `answers` or at the terminal; after `sent`'s turn
// has ended, when one is given. `timeout` is the time-out given, `left`
// what is left of it where reads before the wait took some.
planningResult awaitPlanning(const lib::base::Context& ctx, corvane::Services& svc,
                             const corvane::Plan& plan, std::vector<std::string> answers,
                             lib::base::Duration timeout,
                             std::optional<sentMessage> sent = std::nullopt,
                             std::optional<lib::base::Duration> left = std::nullopt);
// Prints the outcome of a planning wait and returns waitErr.
lib::base::Status reportPlanning(const corvane::Plan& plan, const lib::base::Error& waitErr,
                                 const std::string& webURL);

}  // namespace commands::plan

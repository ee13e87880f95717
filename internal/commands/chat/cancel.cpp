// `chat cancel`: stops the agent working on a chat, after a confirmation.

#include "internal/cliio/cliio.h"
#include "internal/commands/chat/commands.h"
#include "internal/commands/kit/kit.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"

namespace commands::chat {

namespace {

using lib::base::Errorf;
using lib::base::Status;
using lib::base::Wrapf;

// Looks a chat up, shows it in text mode, and cancels it when its status still allows that. The
// lookup comes first because both the decision and the ID to cancel are taken from its result. The
// --force value passes from the command's set-up to its run through a file-level variable.
bool cancelForce = false;

Status runCancel(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching chat details...");
  auto chat = TRY(Wrapf(svc->Agents->GetChat(ctx, args[0]), "failed to fetch chat: %w"));

  if (!cliio::jsonOutput) {
    cliio::PrintTitle("Chat to Cancel");
    cliio::PrintLabelValue("ID", chat.ID);
    cliio::PrintLabelValue("Status", chat.Status);
    cliio::PrintLabelValueMuted("Created", chat.CreatedAt);
    // Chats made by this program carry their message as user_prompt.
    std::string msg = chat.InputData.String("initial_message");
    if (msg.empty()) msg = chat.InputData.String("user_prompt");
    if (!msg.empty()) {
      // A 100-character message prints as its first 80 characters and "...".
      msg = lib::base::MaskAndCut(msg, 80, 80, "...");
      cliio::PrintMuted(lib::base::Sprintf("Message: %s", msg));
    }
    cliio::Stdout() << "\n";
    // Pushes the details out before the confirmation below, so the user sees which chat is meant.
    cliio::Stdout().flush();
  }

  // The argument may be an agent run's ID, so the chat's own ID is preferred; the argument serves
  // only when the record has none.
  std::string target = chat.ID.empty() ? args[0] : chat.ID;
  if (chat.Status == "running" || chat.Status == "pending") {
    // Without a confirmation or --force the run ends here, before the cancel request.
    TRY(cliio::ConfirmDestructive(ctx, cancelForce,
                                  "cancelling this chat stops the agent working on it"));
    cliio::Progressf("Cancelling chat...");
    TRY(Wrapf(svc->Agents->CancelChat(ctx, target), "failed to cancel chat: %w"));
    return kit::Emit(
        cliio::Object().Set("cancelled", true).Set("chatId", target).Set("status", "cancelled"),
        [] { cliio::PrintSuccess("Chat cancelled successfully!"); });
  }
  // A chat in another state is a result, not a failure: "cancelled" is false and the status is
  // reported as it was read.
  return kit::Emit(
      cliio::Object().Set("cancelled", false).Set("chatId", target).Set("status", chat.Status),
      [&] {
        cliio::PrintWarning(
            lib::base::Sprintf("Chat cannot be cancelled (status: %s)", chat.Status));
      });
}

}  // namespace

lib::cli::Command* newCancelCmd() {
  auto* c = new lib::cli::Command("cancel <chat-id>", "Cancel a running chat");
  c->long_ =
      "Cancel a chat that is currently running.\n\nThis stops the agent from processing the "
      "conversation.";
  c->example =
      "  # Cancel a chat, asking first\n  corvane chat cancel <chat-id>\n\n  # Once the user has "
      "confirmed\n  corvane chat cancel <chat-id> --force";
  c->args = lib::cli::ExactArgs(1);
  kit::ForceFlag(*c, &cancelForce);
  c->run = runCancel;
  return c;
}

}  // namespace commands::chat

// `chat create`: starts a chat on a project; --sync follows the agent's
// reply on the live stream.

#include "internal/cliio/cliio.h"
#include "internal/commands/chat/commands.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/kit/session.h"
#include "lib/base/fmt.h"

namespace commands::chat {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// Creates a chat and, on request, stays with it until the live stream returns. newCreateCmd binds
// the flags to these file-level variables, which runCreate reads when the command runs. runCreate
// settles model, project and message before it sends the request, then prints JSON or a readable
// summary. With --sync on a live chat, the stream's suggestions go on to handleSuggestions;
// otherwise the run ends with the next commands to try.
std::string createMessage;
std::string createModel;
bool createAutoStart = true;
bool createSync = false;
bool createSkipInteraction = false;

Status runCreate(lib::cli::Command& cmd, const lib::cli::Args&) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  const config::Config* cfg = svc->Config.get();
  std::string modelID = TRY(svc->LLM->ResolveModelID(ctx, createModel));
  // The flag's ID or name is overwritten with the resolved ID, so the request and the later
  // suggestion offers use the same project.
  createProjectID = TRY(kit::ResolveProject(ctx, *svc->Strell, createProjectID, kit::ForWrite));
  // Read last: with "-" this consumes standard input, and an unknown model or project has already
  // ended the command by then.
  std::string message = TRY(messageToSend(ctx, createMessage));

  cliio::Progressf("Creating chat...");
  corvane::CreateChatRequest req;
  req.ProjectID = createProjectID;
  req.Message = message;
  if (!modelID.empty()) req.ModelID = modelID;
  req.AutoStart = createAutoStart;
  auto chat = TRY(Wrapf(svc->Agents->CreateChat(ctx, req), "failed to create chat: %w"));
  std::string page = chatWebURL(cfg, chat);
  // JSON output returns before the streaming branch, so --sync has no effect on it.
  if (cliio::jsonOutput) return cliio::EmitJSONWithWebURL(chat, page);

  cliio::PrintSuccess("Chat created successfully!");
  std::ostream& out = cliio::Stdout();
  out << "\n";
  cliio::PrintLabelValue("Chat ID", chat.ID);
  cliio::PrintLabelValue("Status", chat.Status);
  cliio::PrintLabelValue("Project ID", chat.ProjectID);
  cliio::PrintWebURL(page);
  cliio::PrintLabelValueMuted("Created", chat.CreatedAt);

  // A chat that comes back in another status has nothing to follow, so even with --sync it falls
  // through to the next steps.
  bool live = chat.Status == "running" || chat.Status == "pending";
  if (createSync && live && cfg != nullptr) {
    out << "\n";
    cliio::PrintMuted("Streaming chat output...");
    out << "\n";
    out.flush();
    auto got = streamChatSession(ctx, *cfg, chat.ID, *svc->Agents);
    if (!got.ok()) {
      // The chat exists and is waiting on a question, so the message adds the two commands that
      // continue it; the same chat ID fills both.
      if (lib::base::Is(got.error(), errAwaitingAnswer())) {
        return Errorf(
            "%w\n\nAnswer it with 'corvane chat answer %s', or read it with 'corvane chat "
            "messages %s'",
            got.error(), chat.ID, chat.ID);
      }
      return Errorf("chat streaming error: %w", got.error());
    }
    if (!got->empty() && !createSkipInteraction) {
      TRY(handleSuggestions(ctx, cfg, *got, *svc->Revuz, svc->LLM.get()));
    }
    // A finished stream ends the command here, without the "Next Steps" block.
    return lib::base::Ok();
  }
  out << "\n";
  out.flush();
  cliio::PrintTitle("Next Steps");
  cliio::PrintMuted(Sprintf("View details: corvane chat get %s", chat.ID));
  if (live) cliio::PrintMuted(Sprintf("Cancel: corvane chat cancel %s", chat.ID));
  return lib::base::Ok();
}

}  // namespace

// The flag variables must outlive the returned command, because the flags write to them through
// pointers when the command line is parsed.
lib::cli::Command* newCreateCmd() {
  auto* c = new lib::cli::Command("create", "Create a new project chat");
  c->long_ = R"(Create a new chat with the agent about a project.

Ask questions about the codebase, get help with development tasks, or discuss
implementation approaches. With --sync the agent's output streams in real
time; by default the chat runs in the background.)";
  c->example =
      "  # Start a chat\n  corvane chat create --project <project-id> --message \"How is the "
      "cache invalidated?\"\n\n  # Follow the reply as it is written\n  corvane chat create "
      "--project <project-id> --message \"Explain the build\" --sync\n\n  # With a model (see "
      "'corvane model list')\n  corvane chat create --project <project-id> --message \"Review "
      "the parser\" --model <model-code>";
  c->Flags().StringVarP(&createProjectID, "project", "p", "", "Project ID or name (required)");
  c->Flags().StringVarP(&createMessage, "message", "m", "",
                        "Initial message to start the chat, or \"-\" to read it from stdin "
                        "(required)");
  c->Flags().StringVar(&createModel, "model", "",
                       "Model: catalogue UUID or model-type code from 'corvane model list'");
  c->Flags().BoolVar(&createAutoStart, "auto-start", true, "Automatically start the chat");
  c->Flags().BoolVar(&createSync, "sync", false,
                     "Stream chat output in real-time (synchronous mode)");
  c->Flags().BoolVar(&createSkipInteraction, "skip-interaction", false,
                     "Skip interactive prompts for code suggestions (use with --sync)");
  (void)c->MarkFlagRequired("project");
  (void)c->MarkFlagRequired("message");
  c->run = runCreate;
  return c;
}

}  // namespace commands::chat

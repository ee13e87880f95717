// The `chat` group: its help, the order of its sub-commands and the routines
// its commands share.

#include "internal/commands/chat/chat.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "internal/cliio/cliio.h"
#include "internal/cliio/inputfile.h"
#include "internal/commands/chat/commands.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"
#include "lib/net/url.h"

namespace commands::chat {

// Builds the chat command group and holds what its sub-commands have in common: timings, an error
// sentinel and small helpers for text, links and messages. Cmd creates the group once, while the
// sub-commands are added later through a callback. The timings are plain mutable globals, so a
// change to one lasts for the rest of the process unless it is set back.
lib::base::Duration turnSettleGrace = std::chrono::seconds(10);
lib::base::Duration turnSettlePoll = std::chrono::seconds(2);
lib::base::Duration sendWaitInterval = std::chrono::seconds(3);

// Wrapping with %w keeps ErrWaitingForUser in the chain, so code that tests for that sentinel
// recognises this error too. The reference stays valid because it names one static object, shared
// by all calls.
const lib::base::Error& errAwaitingAnswer() {
  // Made on first use: the sentinel it wraps lives in another library.
  static const lib::base::Error err =
      lib::base::Errorf("%w: the agent is waiting for an answer", corvane::ErrWaitingForUser);
  return err;
}

// Outside the unnamed namespace, so that other source files can share it.
std::string createProjectID;

namespace {

// The COMMANDS section is plain text and is not generated from Build, so a sub-command added,
// renamed or removed there has to be changed here as well.
const char* const kChatLong = R"(Have AI-powered conversations about your codebase.

A chat is a conversation with an agent that has your project's full context:
use it to explore, understand and debug code.

CODE UNDERSTANDING
  "How does the authentication flow work?"
  "Where is the cache invalidated?"
  "What does the scheduler do when a worker dies?"

DEBUGGING HELP
  "Why could this request time out under load?"
  "What might cause this race in the connection pool?"

ARCHITECTURE QUESTIONS
  "How are the services split, and what talks to what?"
  "Which modules depend on the storage layer?"

DEVELOPMENT GUIDANCE
  "How should I add rate limiting to the API?"
  "What is the best place to add a metrics exporter?"

CHAT BEHAVIOUR
  - The agent has the full context of the project.
  - With --sync the reply streams while it is generated.
  - The history is kept, so you can ask follow-up questions.
  - A chat that takes too long can be cancelled.

COMMANDS
  create       Create a new project chat
  list         List chats for a project
  get          Get details for a specific chat
  send         Send a message to an existing chat
  messages     Show a chat's message log
  answer       Answer the card an agent is waiting on
  cancel       Cancel a running chat
  suggestions  Show what a chat suggested doing next

EXAMPLES
  corvane chat create --project <project-id> --message "How is the cache invalidated?"
  corvane chat create --project <project-id> --message "Explain the build" --sync
  corvane chat create --project <project-id> --message "Review the parser" --model <model-code>
  corvane chat list --project <project-id>
  corvane chat get <chat-id>
  corvane chat cancel <chat-id>

CHATS AND PLANS
  A chat answers questions about the code. A plan breaks a feature into tasks
  that agents build ('corvane plan create').

Without --sync the chat runs in the background; follow its reply with
'corvane chat messages <chat-id>'.

RELATED COMMANDS
  corvane plan create   Plan a feature with agents
  corvane project list  The projects you can chat about)";

lib::cli::Command* Build() {
  auto* c = new lib::cli::Command("chat", "Have AI-powered conversations about your codebase");
  c->long_ = kChatLong;
  // Made when a run names the group, not for the listing it shows in.
  c->AddCommandsLater([](lib::cli::Command& group) {
    group.AddCommand(newCreateCmd());
    group.AddCommand(newListCmd());
    group.AddCommand(newGetCmd());
    group.AddCommand(newSendCmd());
    group.AddCommand(newMessagesCmd());
    group.AddCommand(newAnswerCmd());
    group.AddCommand(newCancelCmd());
    group.AddCommand(newSuggestionsCmd());
  });
  return c;
}

}  // namespace

lib::cli::Command& Cmd() {
  static lib::cli::Command* cmd = Build();  // lives as long as the program
  return *cmd;
}

// Tries the keys in order and returns the first that holds a non-empty string; a missing, empty or
// non-string member is passed over. With {"a": "", "b": 3, "c": "x", "d": "y"} and the keys a, b,
// c, d the result is "x". An empty result means that no key matched.
std::string payloadString(const nlohmann::json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    std::optional<std::string> v = lib::json::StringMember(obj, k);
    if (v && !v->empty()) return std::move(*v);
  }
  return "";
}

std::string chatWebURL(const config::Config* cfg, const corvane::Chat& chat) {
  if (cfg == nullptr) return "";
  std::string page = cfg->WebURL({"projects", chat.ProjectID, "agents"});
  // Without a page address or a chat ID there is no useful link, so the result is empty and
  // callers must be ready for that.
  if (page.empty() || chat.ID.empty()) return "";
  // The ID is escaped because it goes into a query string: "c 1" becomes "panelTab=c+1".
  return page + "?panelTab=" + lib::net::QueryEscape(chat.ID);
}

// Takes the message from the flag's value, or from standard input when the value is a lone "-",
// blanks around it allowed. A "-" inside a longer text is an ordinary character.
lib::base::Result<std::string> messageToSend(const lib::base::Context& ctx,
                                             const std::string& value) {
  std::string msg = value;
  if (lib::base::TrimSpace(value) == "-") {
    auto read =
        TRY(lib::base::Wrapf(cliio::ReadStdin(ctx), "failed to read the message from stdin: %w"));
    msg = std::move(read);
  }
  // Runs after the read, so blank standard input is refused just as a blank flag is. Trimming
  // serves the test only: the message is returned with its own leading and trailing blanks.
  if (lib::base::TrimSpace(msg).empty()) {
    return lib::base::Error::New(
        "the message is empty: pass -m \"<text>\", or -m - with the text on stdin");
  }
  return msg;
}

}  // namespace commands::chat

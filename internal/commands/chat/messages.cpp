// `chat messages`: a chat's whole event log, one line per event.

#include <ostream>

#include "internal/cliio/cliio.h"
#include "internal/commands/chat/commands.h"
#include "internal/commands/kit/kit.h"
#include "lib/base/fmt.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"
#include "lib/base/time.h"
#include "lib/json/writer.h"

namespace commands::chat {

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

// The time of day of an RFC 3339 stamp in the local zone; empty for
// anything else.
std::string formatEventTime(const std::string& ts) {
  // A stamp that does not parse is no error: the empty result tells runMessages to leave the time
  // column out of that line.
  auto t = lib::base::ParseRFC3339(ts);
  if (!t.ok()) return "";
  return t->Local().Format(lib::base::kLayoutClock);
}

// Takes its argument by value, so the caller's string stays untouched. Each newline becomes one
// blank, which keeps the length the same going into the cut.
std::string truncateLine(std::string s) {
  for (char& c : s) {
    if (c == '\n') c = ' ';
  }
  return lib::base::MaskAndCut(s, 200, 200, "\u2026");
}

// Prefers a plain text field and falls back to the whole payload as JSON. {"delta":"Hi"} renders
// as Hi, while {"exit":3} renders as that JSON. Only the fallback is shortened; a text field is
// returned whole. A payload that cannot be encoded gives an empty body, so one bad event does not
// end the log.
std::string renderEventPayload(const corvane::AgentEventPayload& payload) {
  if (payload.empty()) return "";
  std::string text = payloadString(payload.JSON(), {"content", "message", "text", "delta"});
  if (!text.empty()) return text;
  auto encoded = lib::json::Marshal(payload.JSON());
  return encoded.ok() ? truncateLine(*encoded) : "";
}

Status runMessages(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  // From here on only the resolved ID is used, so an agent-run ID given as the argument leads to
  // the log of its chat.
  std::string chatID = TRY(svc->Agents->ResolveChatID(ctx, args[0]));
  cliio::Progressf("Fetching chat messages...");
  auto events =
      TRY(Wrapf(svc->Agents->ChatEvents(ctx, chatID, ""), "failed to get chat messages: %w"));
  return kit::Emit(events, [&] {
    if (events.empty()) {
      cliio::PrintMuted("No messages found.");
      return;
    }
    std::ostream& out = cliio::Stdout();
    // Holds the run named by the last marker. Events without a run ID neither print a marker nor
    // reset it, so the sequence A, none, A prints one marker.
    std::string run;
    bool marked = false;
    for (const corvane::AgentRunEvent& ev : events) {
      if (!ev.AgentRunID.empty() && ev.AgentRunID != run) {
        if (marked) out << "\n";
        // Event lines go through out, the marker through PrintMuted; flushing first keeps them in
        // order even if the two do not share a buffer.
        out.flush();
        cliio::PrintMuted(Sprintf("\u2500\u2500 agent run %s", ev.AgentRunID));
        run = ev.AgentRunID;
        marked = true;
      }
      std::string body = cliio::SafeText(renderEventPayload(ev.Payload));
      std::string when = formatEventTime(ev.Timestamp);
      if (!when.empty()) {
        out << cliio::MutedStyle.Render(when) << "  "
            << cliio::TitleStyle.Render(cliio::SafeLine(ev.Type)) << "  " << body << "\n";
      } else {
        out << cliio::SafeLine(ev.Type) << "  " << body << "\n";
      }
    }
    out.flush();
  });
}

}  // namespace

lib::cli::Command* newMessagesCmd() {
  auto* c = new lib::cli::Command("messages <chat-id>", "Show a chat's message log");
  c->long_ = R"(Show a chat's message log: the whole conversation, not one run of it.

Answering a question resumes the chat as a new agent run; the log follows the
chain back, so an interrupted and answered chat reads as one log. Each line is
one event: its type followed by a compact rendering of the payload, with a
marker where one run hands over to the next.

JSON output gives the full event objects, each with the agentRunId it came
from. An agent-run ID is accepted too and shows the chat it belongs to.)";
  c->example =
      "  # Read a chat\n  corvane chat messages <chat-id>\n\n  # The full events\n  corvane chat "
      "messages <chat-id> --output-format json";
  // runMessages reads args[0] without a length check and relies on this.
  c->args = lib::cli::ExactArgs(1);
  c->run = runMessages;
  return c;
}

}  // namespace commands::chat

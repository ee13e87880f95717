// `chat get`: one chat with its metadata, the agent's latest answer and the
// next commands to run.

#include <functional>
#include <map>
#include <memory>
#include <ostream>

#include "internal/cliio/cliio.h"
#include "internal/commands/chat/commands.h"
#include "internal/corvane/agentevents.h"
#include "lib/base/fmt.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"

namespace commands::chat {

// Shows one chat record and reduces its event feed to what the agent last said. runGet prints the
// record, then printLatestAnswer fetches the events, and chatTurns folds them into turns; the
// chat's status and finish reason pick the headings. chatTurns works in one pass: text deltas
// build a segment, boundary events close it, and a session end closes the turn with its last
// non-empty segment. A failed model-name lookup doesn't stop the printing; it is held and returned
// as the command's result. firstLine is a separate helper shared through the header.
std::vector<turnText> chatTurns(const std::vector<corvane::AgentRunEvent>& events) {
  std::vector<turnText> turns;
  // buf holds the text since the last boundary, lastSegment the newest non-empty segment of this
  // turn. "Looking", a tool start, "Done" and a session end give "Done"; without the "Done", the
  // turn falls back to "Looking".
  std::string buf, lastSegment;
  bool started = false;
  // Trimming makes a segment of nothing but whitespace count as empty, so it can't replace real
  // text.
  auto take = [&] {
    std::string t = lib::base::TrimSpace(buf);
    buf.clear();
    return t;
  };
  using Kind = corvane::AgentEventKind;
  for (const corvane::AgentRunEvent& ev : events) {
    switch (corvane::EventKindOf(ev.Type)) {
      case Kind::AssistantDelta:
        buf += ev.Payload.Delta();
        started = true;
        break;
      case Kind::AssistantStart:
      case Kind::AssistantEnd:
      case Kind::ToolStart:
      case Kind::SessionStart:
      case Kind::InterruptStart: {
        std::string seg = take();
        // Boundaries often follow each other with no text between them; an empty segment must not
        // wipe the earlier one.
        if (!seg.empty()) lastSegment = seg;
        // Set even without text, so a turn that has so far run just a tool still shows up as open.
        started = true;
        break;
      }
      case Kind::SessionEnd: {
        std::string seg = take();
        // Pushed even when the text is empty, so a silent turn keeps its place and callers can
        // step back by index.
        turns.push_back({seg.empty() ? lastSegment : seg, true});
        // Without this reset, a silent next turn would repeat this turn's answer.
        lastSegment.clear();
        started = false;
        break;
      }
      default:
        break;
    }
  }
  std::string seg = take();
  std::string text = seg.empty() ? lastSegment : seg;
  // Events after the last session end form an open turn. A feed that stops right at a session end
  // adds none.
  if (started || !text.empty()) turns.push_back({text, false});
  return turns;
}

std::string firstLine(std::string_view text, size_t width) {
  // Masked before the cuts, which could leave part of the key.
  const std::string masked = lib::base::Redact(text);
  std::string_view s = masked;
  size_t cut = s.find_first_of("\r\n");
  // Text dropped after a line break gets no "..."; the dots mark a cut by width alone.
  if (cut != std::string_view::npos) s = s.substr(0, cut);
  // Count code points: a continuation byte never starts one.
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // Reached when one more character would exceed the width, so an exact fit stays whole. For
    // "héllo" and width 2, the second "l" is never reached: the first, at byte 3, returns "hé...".
    // The dots come on top of the width.
    if (chars == width) return std::string(s.substr(0, i)) + "...";
    ++chars;
  }
  return std::string(s);
}

namespace {

using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Status;
using lib::base::Wrapf;

void printSection(const std::string& title, const std::string& text) {
  // Callers pass possibly empty text and rely on this to leave out the heading too.
  if (text.empty()) return;
  cliio::Stdout() << "\n";
  cliio::PrintTitle(title);
  cliio::Stdout() << cliio::SafeText(text) << "\n";
  cliio::Stdout().flush();
}

bool live(const corvane::Chat& c) {
  return c.Status == "running" || c.Status == "pending";
}

// The text of the latest turn at index k or before that has one.
std::string lastText(const std::vector<turnText>& turns, ptrdiff_t k) {
  // The index is signed on purpose: n - 2 is negative for fewer than two turns, and the loop then
  // ends at once with an empty result. For texts "A", "", "B" and k = 1, it steps back to "A".
  for (ptrdiff_t i = std::min<ptrdiff_t>(k, static_cast<ptrdiff_t>(turns.size()) - 1); i >= 0;
       --i) {
    if (!turns[static_cast<size_t>(i)].text.empty()) return turns[static_cast<size_t>(i)].text;
  }
  return "";
}

void printLatestAnswer(const lib::base::Context& ctx, corvane::AgentManagement& agents,
                       const corvane::Chat& chat) {
  auto events = agents.ChatEvents(ctx, chat.ID, "");
  // An unreadable feed is reported as a hint and not as an error, so the rest of the details still
  // print.
  if (!events.ok()) {
    cliio::Stdout() << "\n";
    cliio::PrintMuted(Sprintf("Couldn't read the answer (%v); try: corvane chat messages %s",
                              events.error(), chat.ID));
    return;
  }
  std::vector<turnText> turns = chatTurns(*events);
  const ptrdiff_t n = static_cast<ptrdiff_t>(turns.size());
  if (live(chat)) {
    if (n > 0 && !turns.back().ended) {
      // The last turn is the one in progress, so the search for the previous answer starts one
      // before it.
      printSection("Previous Answer", lastText(turns, n - 2));
      printSection("This Turn So Far (still running)", turns.back().text);
    } else {
      // The chat is live but its newest turn has left no events yet, so the last finished turn
      // counts as the previous answer.
      printSection("Previous Answer", lastText(turns, n - 1));
    }
    return;
  }
  std::string last = n > 0 ? turns.back().text : "";
  std::string previous = lastText(turns, n - 2);
  corvane::TurnVerdict v = corvane::TurnFailed(chat.FinishReason);
  // Tested before the verdict, so a chat waiting on a question is never shown as a failed turn.
  if (chat.FinishReason == "interrupt_pending") {
    printSection("Previous Answer", previous);
    printSection("Waiting on Your Answer",
                 "The agent asked a question; answer it with: corvane chat answer " + chat.ID);
    printSection("Said Before Asking", last);
  } else if (!v.Failed && chat.Status != "failed" && chat.Status != "cancelled") {
    printSection("Latest Answer", last);
  } else {
    // With no message from the verdict, the status fills in: "failed" gives "No answer: the chat
    // failed before it answered."
    std::string reason =
        v.Message.empty() ? "the chat " + chat.Status + " before it answered" : v.Message;
    printSection("Previous Answer", previous);
    printSection("Last Turn Did Not Finish", "No answer: " + reason + ".");
    printSection("Said Before Stopping", last);
  }
}

bool isDiscoveryAgent(const std::string& t) {
  return t == "discovery" || t == "experiment_review";
}

void printDiscoveryActions(const lib::base::Context& ctx, corvane::Strell& strell,
                           const corvane::Chat& chat, const std::string& runID) {
  std::string agentChat;
  // A discovery chat is itself the agent's chat, so it needs no lookup; for an experiment review
  // the run record names it.
  if (chat.AgentType == "discovery") {
    agentChat = chat.ID;
  } else {
    auto run = strell.GetDiscoveryRun(ctx, runID);
    if (run.ok() && run->has_value()) agentChat = (*run)->ChatID;
  }
  // Also the path when the run can't be fetched or doesn't exist; the hint then points to the run.
  // If the agent's chat is this one, neither hint prints.
  if (agentChat.empty()) {
    cliio::PrintMuted(Sprintf("Find the Discovery agent's chat: corvane discovery get %s", runID));
  } else if (agentChat != chat.ID) {
    cliio::PrintMuted(
        Sprintf("Read what the Discovery agent is doing: corvane chat messages %s", agentChat));
  }
  cliio::PrintMuted(Sprintf(
      "Redirect the run while it runs (starts a new agent run): corvane discovery steer %s -m "
      "\"...\"",
      runID));
}

using namer = std::function<std::string(const std::string&)>;

// The returned function is always callable: without a model service, or when the lookup fails, it
// gives back the ID unchanged. Only the failed lookup sets *err.
namer modelNamer(const lib::base::Context& ctx, corvane::Services& svc, lib::base::Error* err) {
  if (!svc.LLM) return [](const std::string& id) { return id; };
  auto got = svc.LLM->ModelNames(ctx);
  if (!got.ok()) {
    *err = got.error();
    return [](const std::string& id) { return id; };
  }
  if (!got->Note.empty()) cliio::Progressf("%s", got->Note);
  // The closure outlives this call, so it owns the map through a shared pointer; copies of the
  // function share one map.
  auto names = std::make_shared<std::map<std::string, corvane::ModelPreset>>(got->Names);
  return [names](const std::string& id) {
    auto it = names->find(id);
    if (it != names->end() && !it->second.DisplayName.empty()) return it->second.DisplayName;
    return id;
  };
}

Status runGet(lib::cli::Command& cmd, const lib::cli::Args& args) {
  const lib::base::Context& ctx = cmd.Ctx();
  auto svc = TRY(corvane::ServicesFrom(ctx));
  cliio::Progressf("Fetching chat details...");
  auto got = TRY(Wrapf(svc->Agents->GetChat(ctx, args[0]), "failed to fetch chat: %w"));
  const corvane::Chat& chat = got;
  if (cliio::jsonOutput) return cliio::EmitJSON(chat);

  cliio::PrintTitle("Chat Details");
  cliio::PrintLabelValue("ID", chat.ID);
  if (!chat.Title.empty()) cliio::PrintLabelValue("Title", chat.Title);
  if (!chat.State.empty()) cliio::PrintLabelValue("State", chat.State);
  cliio::PrintLabelValue("Status", chat.Status);
  cliio::PrintLabelValue("Agent Type", chat.AgentType);
  std::string discoveryRun = chat.InputData.DiscoveryRunID();
  if (!discoveryRun.empty()) cliio::PrintLabelValue("Discovery Run", discoveryRun);

  lib::base::Error namerErr;
  std::string asked = chat.InputData.ModelID();
  // The requested model's ID wins; the chat's model type stands in when there is none.
  if (asked.empty()) asked = chat.ModelType;
  std::string ran = chat.OutputData.ModelID();
  // Names are looked up just when there is a model to show, which saves a request otherwise.
  if (!asked.empty() || !ran.empty()) {
    namer name = modelNamer(ctx, *svc, &namerErr);
    if (!asked.empty()) cliio::PrintLabelValue("Model", name(asked));
    if (!ran.empty()) cliio::PrintLabelValue("Run Model", name(ran));
  }
  if (!chat.FinishReason.empty()) cliio::PrintLabelValueMuted("Finished", chat.FinishReason);
  if (!chat.RunID.empty()) cliio::PrintLabelValueMuted("Run ID", chat.RunID);
  if (!chat.ProjectID.empty()) cliio::PrintLabelValue("Project ID", chat.ProjectID);
  cliio::PrintWebURL(chatWebURL(svc->Config.get(), chat));
  if (!chat.UserID.empty()) cliio::PrintLabelValueMuted("User ID", chat.UserID);

  std::ostream& out = cliio::Stdout();
  out << "\n";
  cliio::PrintTitle("Timestamps");
  cliio::PrintLabelValue("Created", chat.CreatedAt);
  cliio::PrintLabelValue("Updated", chat.UpdatedAt);
  if (!chat.CompletedAt.empty()) cliio::PrintLabelValue("Completed", chat.CompletedAt);

  const nlohmann::json& input = chat.InputData.JSON();
  if (input.is_object() && !input.empty()) {
    out << "\n";
    cliio::PrintTitle("Input Data");
    if (std::string m = chat.InputData.InitialMessage(); !m.empty()) {
      cliio::PrintLabelValue("Message", m);
    }
    if (auto project = lib::json::StringMember(input, "project_id")) {
      cliio::PrintLabelValueMuted("Project ID", *project);
    }
    if (auto model = lib::json::StringMember(input, "model_type")) {
      cliio::PrintLabelValueMuted("Model Type", *model);
    }
  }

  // If the name lookup failed because the context ended, further requests would be pointless, so
  // the answer and the run lookup are skipped. After other lookup errors they still go ahead.
  bool cancelled = namerErr && ctx.Err() && lib::base::Is(namerErr, ctx.Err());
  if (!cancelled) printLatestAnswer(ctx, *svc->Agents, chat);

  out << "\n";
  cliio::PrintTitle("Actions");
  if (chat.FinishReason == "interrupt_pending") {
    cliio::PrintMuted(Sprintf("Answer the agent: corvane chat answer %s", chat.ID));
  }
  cliio::PrintMuted(Sprintf("Full conversation: corvane chat messages %s", chat.ID));
  // Discovery chats tied to a run are redirected through the run, so they get the steer hint in
  // place of "chat send".
  if (!discoveryRun.empty() && isDiscoveryAgent(chat.AgentType)) {
    if (!cancelled) printDiscoveryActions(ctx, *svc->Strell, chat, discoveryRun);
  } else {
    cliio::PrintMuted(Sprintf("Follow up: corvane chat send %s -m \"...\" --wait", chat.ID));
  }
  if (live(chat)) cliio::PrintMuted(Sprintf("Cancel: corvane chat cancel %s", chat.ID));
  // Returned last, so a failed name lookup still fails the command, but after the details are
  // printed.
  return namerErr;
}

}  // namespace

lib::cli::Command* newGetCmd() {
  auto* c = new lib::cli::Command("get <chat-id>", "Get details for a specific chat");
  c->long_ = R"(Show one chat: its status, timestamps, the message it started from and the
agent's latest answer.

"Model" is the model the chat asked for; "Run Model" is the one the platform
recorded its run using, when it recorded one. The full conversation, tool
calls included, is in 'corvane chat messages'.

JSON output is the chat record as the service returns it, without the answer
(read that from 'corvane chat messages' as JSON).)";
  // Lets runGet use args[0] without checking the count.
  c->args = lib::cli::ExactArgs(1);
  c->run = runGet;
  return c;
}

}  // namespace commands::chat

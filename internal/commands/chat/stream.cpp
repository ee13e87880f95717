// The live event stream of `chat create --sync`: the agent's reply as it is
// generated, a line per tool, the cards it raises, and how the turn ended.

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "internal/cliio/cliio.h"
#include "internal/commands/chat/chat.h"
#include "internal/commands/chat/commands.h"
#include "internal/commands/chat/stream.h"
#include "internal/commands/interrupts/interrupts.h"
#include "internal/corvane/agentevents.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/poll.h"
#include "internal/corvane/transport.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "lib/net/http.h"
#include "lib/net/url.h"

namespace commands::chat {

namespace {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Sprintf;
using lib::base::Wrapf;
using lib::json::Member;
using lib::json::ObjectMember;
using lib::json::StringMember;
using nlohmann::json;

// Follows a chat's server-sent event stream and prints the turn as it happens: reply text, tool
// lines, cards, cost and outcome. streamChatSession opens the connection, reads it line by line
// and passes each decoded event to session::event, which returns nothing while the turn goes on
// and an Error, possibly empty, once it is over. The card parsers turn differently shaped payloads
// into one card form that printCard shows. The session remembers whether a card was shown and
// whether the reply left its line open, and both steer later output. Suggestions collected along
// the way are the function's result.
struct cardQuestion {
  std::string text;
  std::vector<std::string> choices;
};

// The common form of a question or suggestion, whichever event it came from. A card is worth
// showing only if it has a question, a reason or a handoff prompt; kind alone is not enough, which
// is what counts() checks.
struct card {
  std::string kind;
  std::vector<cardQuestion> questions;
  std::string reason;
  std::string handoff;
};

// The first key that yields at least one entry wins; a missing, empty or unusable list moves on to
// the next key. With keys choices and options, {"choices":[],"options":["Yes",{"label":"No"}]}
// gives Yes and No.
std::vector<std::string> stringList(const json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const json* list = Member(obj, k);
    if (!list || !list->is_array()) continue;
    std::vector<std::string> out;
    for (const json& item : *list) {
      if (item.is_string()) {
        if (!item.get_ref<const std::string&>().empty()) out.push_back(item.get<std::string>());
      } else if (item.is_object()) {
        std::string t = payloadString(item, {"label", "title", "text", "value"});
        if (!t.empty()) out.push_back(t);
      }
    }
    if (!out.empty()) return out;
  }
  return {};
}

// "Pick one\n\nDetails" gives "Pick one". A text that opens with the blank line is returned whole
// and trimmed, since cutting there would leave nothing.
std::string firstParagraph(const std::string& md) {
  size_t at = md.find("\n\n");
  if (at == std::string::npos || at == 0) return lib::base::TrimSpace(md);
  return lib::base::TrimSpace(md.substr(0, at));
}

// Accepts both spellings of a tool name. An empty result means the tool raises no card, and the
// callers branch on that.
std::string cardKind(const std::string& tool) {
  if (tool == "AskUser" || tool == "ask_user") return "AskUser";
  if (tool == "SuggestAction" || tool == "suggest_action") return "SuggestAction";
  return "";
}

// An unknown type is kept as the kind, so such a card still prints under its raw name and, not
// being a SuggestAction, with the hint on how to answer.
std::string interruptCardKind(const std::string& type) {
  if (type == "optionsBundle" || type == "ask_user") return "AskUser";
  if (type == "suggestAction" || type == "suggest_action") return "SuggestAction";
  return type;
}

// Appends to the card and skips entries that are not objects or have no text, so the numbers
// printCard shows count only the questions kept here.
void addQuestions(card& c, const json& from) {
  const json* list = Member(from, "questions");
  if (!list || !list->is_array()) return;
  for (const json& item : *list) {
    if (!item.is_object()) continue;
    std::string text = payloadString(item, {"question", "prompt", "text"});
    if (text.empty()) continue;
    c.questions.push_back({text, stringList(item, {"choices", "options"})});
  }
}

bool counts(const card& c) {
  return !c.questions.empty() || !c.reason.empty() || !c.handoff.empty();
}

// Reads the card from the payload's "data" object, with AskUser as the kind if none is named.
// Without structured questions, the first paragraph of the markdown stands in as the only one; if
// that is missing too, there is no card.
std::optional<card> parseInterruptCard(const corvane::AgentEventPayload& payload) {
  const json* data = ObjectMember(payload.JSON(), "data");
  if (!data) return std::nullopt;
  card c;
  c.kind = "AskUser";
  if (std::string t = payloadString(*data, {"interruptType"}); !t.empty()) {
    c.kind = interruptCardKind(t);
  }
  addQuestions(c, *data);
  if (c.questions.empty()) {
    std::string md = payloadString(*data, {"modifiedMarkdown", "originalMarkdown"});
    if (!md.empty()) c.questions.push_back({firstParagraph(md), {}});
  }
  if (c.questions.empty()) return std::nullopt;
  return c;
}

// Returns nothing for a tool that raises no card and for a card tool whose input holds nothing to
// show. In both cases toolStart goes on to print an ordinary tool line.
std::optional<card> parseCard(const std::string& tool, const corvane::AgentEventPayload& payload) {
  card c;
  c.kind = cardKind(tool);
  if (c.kind.empty()) return std::nullopt;
  json input = payload.ToolInput();
  addQuestions(c, input);
  c.reason = payloadString(input, {"reason"});
  c.handoff = payloadString(input, {"handoff_prompt", "handoffPrompt"});
  if (std::string a = payloadString(input, {"action", "suggestion"}); !a.empty()) {
    c.questions.push_back({a, {}});
  }
  // The single-question form is only tried when nothing was found above.
  // {"action":"Deploy","message":"Ship it?"} therefore gives the one question Deploy, and the
  // message is not used.
  if (c.questions.empty()) {
    std::string q = payloadString(input, {"question", "prompt", "message", "text"});
    if (!q.empty()) {
      c.questions.push_back(
          {q, stringList(input, {"options", "choices", "actions", "suggestions"})});
    }
  }
  if (!counts(c)) return std::nullopt;
  return c;
}

// Only SuggestAction is read from a tool's end event, where its content sits under "output"; an
// AskUser tool gives nothing here.
std::optional<card> parseToolEndCard(const std::string& tool,
                                     const corvane::AgentEventPayload& payload) {
  if (cardKind(tool) != "SuggestAction") return std::nullopt;
  const json* output = ObjectMember(payload.JSON(), "output");
  if (!output) return std::nullopt;
  card c;
  c.kind = "SuggestAction";
  c.reason = payloadString(*output, {"rationale", "reason"});
  std::string toolType = payloadString(*output, {"toolType", "tool_type"});
  // A tool type found in the table names the key that holds its prompt, and its button label
  // serves as the question. Other types fall back to the generic keys.
  if (const suggestionCard* sc = findSuggestionCard(toolType)) {
    c.handoff = payloadString(*output, {sc->promptKey});
    if (std::string l = payloadString(*output, {"ctaLabel", "cta_label"}); !l.empty()) {
      c.questions.push_back({l, {}});
    }
  } else {
    c.handoff = payloadString(*output, {"handoff_prompt", "handoffPrompt"});
    if (std::string a = payloadString(*output, {"action", "suggestion", "title"}); !a.empty()) {
      c.questions.push_back({a, {}});
    }
  }
  if (!counts(c)) return std::nullopt;
  return c;
}

void printCard(const card& c, const std::string& chatID) {
  std::ostream& out = cliio::Stdout();
  out << "\n";
  cliio::PrintTitle(c.kind);
  if (!c.reason.empty()) cliio::PrintMuted(c.reason);
  bool choices = false;
  for (size_t i = 0; i < c.questions.size(); ++i) {
    const cardQuestion& q = c.questions[i];
    // A lone question is printed without a number; from two on they are numbered from 1, as the
    // choices under each question are.
    if (c.questions.size() == 1) {
      out << cliio::SafeText(q.text) << "\n";
    } else {
      out << Sprintf("%d. %s\n", i + 1, cliio::SafeText(q.text));
    }
    for (size_t j = 0; j < q.choices.size(); ++j) {
      out << Sprintf("     %d) %s\n", j + 1, cliio::SafeText(q.choices[j]));
    }
    if (!q.choices.empty()) choices = true;
  }
  // The questions were written to out directly; they are flushed before PrintMuted adds the lines
  // that belong below them.
  out.flush();
  if (!c.handoff.empty()) cliio::PrintMuted("Suggested prompt: " + c.handoff);
  // A SuggestAction card gets no hint on answering. For other kinds, one question with choices is
  // enough for the hint to offer a number as well as text.
  if (c.kind != "SuggestAction") {
    cliio::PrintMuted(Sprintf("Answer with: corvane chat answer %s --answer ", chatID) +
                      (choices ? "<number or text>" : "\"<text>\""));
  }
  out << "\n";
  out.flush();
}

// The awaiting-answer error is provisional: event() recognises it and asks turnOutcome to confirm
// it against the chat's record. Other results are final as they stand.
Error streamOutcome(const std::string& finishReason) {
  if (finishReason == "interrupt_pending") return errAwaitingAnswer();
  corvane::TurnVerdict v = corvane::TurnFailed(finishReason);
  if (v.Failed) return Error::New(v.Message);
  return Error();
}

// Checks whether the chat is really waiting on a card, because the stream's finish reason alone
// does not show which card it is. Polling stops as soon as the record has a pending interrupt, has
// settled, reports the interrupt missing or is in a terminal state, and at the latest when the
// grace period ends.
Error turnOutcome(const lib::base::Context& ctx, corvane::AgentManagement& agents,
                  const std::string& chatID, bool cardSeen) {
  corvane::ChatTurn turn;
  Error err = corvane::WaitFor(ctx, turnSettleGrace, turnSettlePoll,
                               [&](const lib::base::Context& c) -> lib::base::Result<bool> {
                                 turn = TRY(agents.ChatTurn(c, chatID));
                                 return turn.PendingInterrupt.has_value() || turn.EventsSettled ||
                                        turn.InterruptMissing ||
                                        corvane::IsTerminalChatState(turn.State);
                               })
                  .error();
  if (err) {
    // If the record cannot be read, a card already printed is evidence enough that the chat is
    // waiting. Without one, the doubt itself is reported.
    if (cardSeen) return errAwaitingAnswer();
    return Errorf(
        "cannot tell whether chat %s is waiting on a card: %w; check with 'corvane chat answer %s'",
        chatID, err, chatID);
  }
  // The record decides over the stream: with no pending interrupt the turn counts as finished,
  // even if a card was shown. A card already on screen is not printed again.
  if (!turn.PendingInterrupt) return Error();
  if (!cardSeen) interrupts::Print(*turn.PendingInterrupt);
  return errAwaitingAnswer();
}

std::string compact(const json& v) {
  auto encoded = lib::json::Marshal(v);
  return encoded.ok() ? *encoded : "";
}

// The stream's state over its events.
struct session {
  // The session only borrows these references, so it must not outlive the call that created it.
  // streamChatSession fills the fields by position, so changing their order means changing that
  // initialiser too.
  const config::Config& cfg;
  const lib::base::Context& ctx;
  const std::string& chatID;
  corvane::AgentManagement& agents;
  std::vector<Suggestion> suggestions;
  bool cardSeen = false;
  bool midLine = false;  // the reply's last delta left its line open

  // Puts what follows a reply on a line of its own.
  void endLine() {
    // Does nothing when no line is open, so it can be called before any output; two calls in a row
    // write one newline.
    if (!midLine) return;
    cliio::Stdout() << "\n";
    cliio::Stdout().flush();
    midLine = false;
  }

  // Accepts an empty optional so that a parser's result can be passed straight in. The open reply
  // line is closed first, or the card would start in the middle of it.
  void show(const std::optional<card>& c) {
    if (!c) return;
    endLine();
    printCard(*c, chatID);
    cardSeen = true;
  }

  // Tries the most specific form first: a card, then a session suggestion, then a plain line with
  // the tool's name and, where the input has one, a telling argument.
  void toolStart(const std::string& tool, const corvane::AgentEventPayload& payload) {
    endLine();
    if (auto c = parseCard(tool, payload)) {
      show(c);
      return;
    }
    const json* input = ObjectMember(payload.JSON(), "input");
    std::string kind;
    if (tool == "SuggestCodingSession" || tool == "suggest_coding_session") kind = "coding";
    if (tool == "SuggestPlanningSession" || tool == "suggest_planning_session") kind = "planning";
    if (!kind.empty()) {
      // Input that does not parse as a suggestion is dropped without an error; the tool line is
      // printed either way.
      if (input) {
        if (auto s = parseSuggestionFromInput(*input, kind)) suggestions.push_back(*s);
      }
      cliio::PrintMuted(Sprintf("[%s]", tool));
      return;
    }
    if (input) {
      for (const char* k : {"path", "file_path", "pattern", "query"}) {
        if (std::optional<std::string> v = StringMember(*input, k)) {
          cliio::PrintMuted(Sprintf("[%s]", Sprintf("%s: %s", tool, *v)));
          return;
        }
      }
    }
    cliio::PrintMuted(Sprintf("[%s]", tool));
  }

  // The end of the turn when the event ends it.
  std::optional<Error> event(const corvane::StreamEvent& se) {
    using Kind = corvane::AgentEventKind;
    // An event that could not be decoded is passed over, so one bad record does not end the
    // stream.
    if (se.Kind == Kind::Malformed) return std::nullopt;
    const std::string& t = se.Event.Type;
    const corvane::AgentEventPayload& p = se.Event.Payload;
    const json& payload = p.JSON();  // null when there is none: no member reads from it
    if (cfg.Debug) {
      cliio::PrintMuted(Sprintf("[DEBUG] Event: %s | Payload: %s", t,
                                p.Absent() ? std::string("{}") : compact(payload)));
    }
    std::ostream& out = cliio::Stdout();
    switch (se.Kind) {
      case Kind::AssistantDelta:
        if (std::optional<std::string> d = StringMember(payload, "delta")) {
          out << cliio::SafeText(*d);
          out.flush();
          // An empty delta leaves the flag as it was. "Hel" sets it, and "lo\n" after it clears it
          // again.
          if (!d->empty()) midLine = d->back() != '\n';
        }
        break;
      case Kind::AssistantEnd:
        // The newline is written here in any case, so the flag is cleared first; otherwise the
        // next endLine() would add a second one.
        midLine = false;
        out << "\n";
        out.flush();
        // Shown only for a cost above zero. A cost of 0.01234 with 41.6 percent of the context
        // used prints [run cost so far $0.0123, context 42%].
        if (std::optional<double> cost = lib::json::NumberMember(payload, "costUsd");
            cost && *cost > 0) {
          std::optional<double> pct = lib::json::NumberMember(payload, "contextUsedPct");
          std::string suffix;
          if (pct && *pct > 0) suffix = Sprintf(", context %.0f%%", *pct);
          cliio::PrintMuted(Sprintf("[run cost so far $%.4f%s]", *cost, suffix));
        }
        out << "\n";
        out.flush();
        break;
      case Kind::ToolStart:
      case Kind::ToolEnd: {
        std::string tool = payloadString(payload, {"internalToolName", "name"});
        if (tool.empty()) return std::nullopt;
        if (se.Kind == Kind::ToolStart) {
          toolStart(tool, p);
        } else {
          show(parseToolEndCard(tool, p));
        }
        break;
      }
      case Kind::InterruptStart:
        show(parseInterruptCard(p));
        break;
      case Kind::RunEnd:
      case Kind::SessionEnd: {
        // The result is engaged even when the turn ended well: an empty Error inside it means stop
        // with success, whereas nullopt means keep reading.
        std::string reason = payloadString(payload, {"finishReason", "finish_reason"});
        Error e = streamOutcome(reason);
        if (e == errAwaitingAnswer()) e = turnOutcome(ctx, agents, chatID, cardSeen);
        return e;
      }
      default:
        break;
    }
    return std::nullopt;
  }
};

// Closes the response body on every way out of streamChatSession, including the early return on a
// bad status. It does not own the body, so the response has to be declared before it.
struct closer {
  lib::net::Body* body;
  ~closer() {
    if (body) body->Close();
  }
};

}  // namespace

lib::base::Result<std::vector<Suggestion>> streamChatSession(const lib::base::Context& ctx,
                                                             const config::Config& cfg,
                                                             const std::string& chatID,
                                                             corvane::AgentManagement& agents) {
  // Trailing slashes are trimmed so that the joined path has no double slash, and the chat ID is
  // escaped to stay a single path segment.
  std::string url = lib::base::TrimRight(cfg.CorvaneAPIURL, "/") + "/api/v1/chats/" +
                    lib::net::PathEscape(chatID) + "/events/stream";
  if (cfg.Debug) cliio::PrintMuted(Sprintf("[DEBUG] SSE Stream URL: %s", url));
  if (cfg.APIKey.empty()) {
    return Error::New("no API key configured, please set CORVANE_API_KEY");
  }
  auto req = TRY(Wrapf(lib::net::NewRequest(ctx, "GET", url), "failed to create request: %w"));
  req.header.Set("Accept", "text/event-stream");
  req.header.Set("Cache-Control", "no-cache");
  req.header.Set("Authorization", "Bearer " + cfg.APIKey);

  // No time-out: the stream lasts as long as the turn. Redirects to another
  // origin lose the Authorization header.
  lib::net::Client client{corvane::Transport(), lib::base::Duration{0}, nullptr};
  auto resp = TRY(Wrapf(client.Do(req), "failed to connect to chat stream: %w"));
  closer done{resp.body.get()};
  if (resp.statusCode != 200) {
    return Errorf("chat stream returned status %d", resp.statusCode);
  }

  session s{cfg, ctx, chatID, agents, {}, false, false};
  // However the stream ends, the prompt or the error after it starts on a
  // line of its own.
  struct lineEnder {
    // Declared after s, so its destructor runs while the session still exists, on each return from
    // the loop below, error or not.
    session& s;
    ~lineEnder() { s.endLine(); }
  } ender{s};
  lineReader lines(*resp.body);
  for (;;) {
    // An empty result means the server closed the stream without an end event. That is no error:
    // the suggestions gathered so far are returned.
    auto next = TRY(Wrapf(lines.Next(), "error reading stream: %w"));
    if (!next) return s.suggestions;
    std::optional<std::string> data = streamData(*next);
    // Lines that carry no data field hold nothing to process, so they are skipped.
    if (!data) continue;
    corvane::StreamEvent ev = corvane::ReadStreamEvent(*data);
    // A turn that ends in an error returns only the error, and its suggestions are dropped with
    // the session.
    if (std::optional<Error> end = s.event(ev)) {
      if (*end) return *end;
      return s.suggestions;
    }
  }
}

}  // namespace commands::chat

// BackendClient's chats and agent runs: reading, listing, creating and
// cancelling them, following a turn to the card it waits on, answering it,
// and reading the chat's event feed.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>

#include "clients/corvane/api_agents.h"
#include "clients/corvane/api_chats.h"
#include "clients/corvane/model_any_resume.h"
#include "clients/corvane/model_chat_agent_request.h"
#include "clients/corvane/model_chat_config.h"
#include "clients/corvane/model_delete_rule_interrupt_end.h"
#include "clients/corvane/model_edit_rule_interrupt_end.h"
#include "clients/corvane/model_options_bundle_interrupt_end.h"
#include "clients/corvane/model_project_chat_config.h"
#include "clients/corvane/model_start_fix_interrupt_end.h"
#include "clients/corvane/model_start_scan_interrupt_end.h"
#include "clients/corvane/model_user_response_data.h"
#include "internal/corvane/backend/internal.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/pager.h"
#include "internal/corvane/transport.h"
#include "lib/base/fmt.h"
#include "lib/net/url.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

using lib::base::Errorf;
using lib::base::Status;

namespace {

// An absent map gives a default AgentRunData, while a present but empty one gives data built from
// an empty object.
AgentRunData runData(const std::optional<std::map<std::string, runtime::JSONValue>>& m) {
  if (!m) return AgentRunData();
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [k, v] : *m) obj[k] = v.Json();
  return AgentRunData(obj);
}

AgentRun convertAgentRun(const corvaneapi::AgentRunResponse& r) {
  AgentRun run;
  run.ID = r.Id;
  run.ChatID = r.ChatId;
  run.Status = r.Status.String();
  run.CreatedAt = utcText(r.CreatedAt);
  run.UpdatedAt = utcText(r.UpdatedAt);
  return run;
}

// The members a chat takes from its run, when present.
void takeRunMembers(const corvaneapi::AgentRunResponse& run, Chat& c) {
  // Empty text counts as absent here, so a member the run leaves blank never wipes out what the
  // chat already holds.
  if (!textOf(run.ProjectId).empty()) c.ProjectID = textOf(run.ProjectId);
  if (!textOf(run.ParentId).empty()) c.ParentID = textOf(run.ParentId);
  if (!textOf(run.ThreadId).empty()) c.ThreadID = textOf(run.ThreadId);
  if (!textOf(run.UserId).empty()) c.UserID = textOf(run.UserId);
}

Chat convertChatFromChatResponse(const corvaneapi::ChatResponse& r) {
  Chat c;
  c.ID = r.Id;
  // The agent type arrives in one of two forms, and the TaskType form is tried first. If neither
  // is set the field stays empty, and the run may fill it further down.
  if (r.AgentType.TaskType) {
    c.AgentType = r.AgentType.TaskType->String();
  } else if (r.AgentType.String) {
    c.AgentType = *r.AgentType.String;
  }
  c.Status = r.Status.String();
  c.Title = textOf(r.Title);
  c.ModelType = textOf(r.ModelType);
  // Get() yields a null pointer for a member without a value, so State, FinishReason and
  // CompletedAt then keep their defaults.
  if (const auto* s = r.State.Get()) c.State = s->String();
  if (const auto* f = r.FinishReason.Get()) c.FinishReason = f->String();
  c.LastEventID = textOf(r.LastEventId);
  c.CreatedAt = utcText(r.CreatedAt);
  c.UpdatedAt = utcText(r.UpdatedAt);
  if (const auto* t = r.CompletedAt.Get()) c.CompletedAt = utcText(*t);
  if (const auto* run = r.Run.Get()) {
    c.RunID = run->Id;
    c.InputData = runData(run->InputData);
    c.OutputData = runData(run->OutputData);
    // The run's agent type only fills a gap; one given by the chat itself is kept. This must come
    // after the chat's own type has been read.
    if (c.AgentType.empty()) c.AgentType = run->AgentType;
    takeRunMembers(*run, c);
  }
  return c;
}

Chat convertChatFromAgentRun(const corvaneapi::AgentRunResponse& r) {
  Chat c;
  // A run that names no chat is shown under its own ID, so ID and RunID are then equal. The fields
  // a run lacks, such as the title and state, stay at their defaults.
  c.ID = r.ChatId.empty() ? r.Id : r.ChatId;
  c.RunID = r.Id;
  c.AgentType = r.AgentType;
  c.Status = r.Status.String();
  c.InputData = runData(r.InputData);
  c.OutputData = runData(r.OutputData);
  c.CreatedAt = utcText(r.CreatedAt);
  c.UpdatedAt = utcText(r.UpdatedAt);
  if (const auto* t = r.CompletedAt.Get()) c.CompletedAt = utcText(*t);
  takeRunMembers(r, c);
  return c;
}

PaginatedChats convertChatListFromChatsResponse(const corvaneapi::PaginatedChatResponse& r) {
  PaginatedChats page;
  copyPageMembers(page, r);
  if (r.Docs) {
    for (const auto& d : *r.Docs) {
      Chat c = convertChatFromChatResponse(d);
      // Entries without an ID are dropped, so the list can be shorter than the one the server
      // sent. Do not work out positions or totals from its size.
      if (!c.ID.empty()) page.Docs.push_back(std::move(c));
    }
  }
  return page;
}

// The answer to a user prompt: a message, and the turn's options.
corvaneapi::UserResponseRequest userMessage(const std::string& message,
                                            std::optional<bool> skipInteraction,
                                            const std::string& modelID) {
  corvaneapi::UserResponseData data;
  data.InterruptType = "userPrompt";
  corvaneapi::UserPrompt prompt;
  prompt.String = message;
  data.UserPrompt.Set(prompt);
  // An explicit false is sent, while an unset option is left out of the request. Testing the value
  // instead of its presence would lose that difference.
  if (skipInteraction) data.SkipInteraction.Set(*skipInteraction);
  if (!modelID.empty()) data.ModelId.Set(modelID);
  corvaneapi::UserResponseRequest body;
  body.InputData.UserResponseData = std::move(data);
  return body;
}

// An approve-or-reject card's answer; the four card types share one shape.
template <class End>
End approval(const PendingInterrupt& card, const InterruptAnswer& answer) {
  // The generated types are distinct classes with the same members, hence the template. The card's
  // ID and type are echoed back, and answer.Answers plays no part.
  End end;
  end.InterruptId = card.ID;
  end.InterruptType = card.Type;
  end.Approved = answer.Approved;
  return end;
}

Result<corvaneapi::AnyResume> interruptResume(const PendingInterrupt& card,
                                              const InterruptAnswer& answer) {
  // Exactly one alternative of the resume is filled, picked by an exact match on the card's type.
  // A new approval card needs its own branch here.
  corvaneapi::AnyResume r;
  if (card.Type == "editRule") {
    r.EditRuleInterruptEnd = approval<corvaneapi::EditRuleInterruptEnd>(card, answer);
  } else if (card.Type == "startFix") {
    r.StartFixInterruptEnd = approval<corvaneapi::StartFixInterruptEnd>(card, answer);
  } else if (card.Type == "startScan") {
    r.StartScanInterruptEnd = approval<corvaneapi::StartScanInterruptEnd>(card, answer);
  } else if (card.Type == "deleteRule") {
    r.DeleteRuleInterruptEnd = approval<corvaneapi::DeleteRuleInterruptEnd>(card, answer);
  } else if (card.Type == "optionsBundle") {
    corvaneapi::OptionsBundleInterruptEnd end;
    end.InterruptId = card.ID;
    end.InterruptType = card.Type;
    std::vector<corvaneapi::BundledAnswer> answers;
    // A bundle is answered question by question, in the order given. Each answer carries the index
    // of its question, and answer.Approved is not looked at.
    for (const InterruptQuestionAnswer& a : answer.Answers) {
      corvaneapi::BundledAnswer b;
      b.Index = toInt32(a.Index);
      b.Selected = a.Selected;
      answers.push_back(std::move(b));
    }
    end.Answers = std::move(answers);
    r.OptionsBundleInterruptEnd = std::move(end);
  } else {
    // An unknown type fails here, before ResolveInterrupt sends anything, so the card stays open
    // and the user is pointed to a plain message.
    return Errorf(
        "interrupt type %q has no structured answer: reply with 'corvane chat send' instead",
        card.Type);
  }
  return r;
}

// One GET of the chat's event feed, by the facade's own request.
Result<std::string> getChatEvents(const BackendClient& c, const Context& ctx,
                                  const std::string& url) {
  auto req = lib::net::NewRequest(ctx, "GET", url);
  if (!req.ok()) return Errorf("failed to create request: %w", req.error());
  auto resp = c.HTTP()->Do(*req);
  if (!resp.ok()) return Errorf("failed to get chat events: %w", resp.error());
  // The body is read before the status is checked, because an error answer's text goes into the
  // message. It is closed on both paths, whether or not the read worked.
  auto body = resp->body->ReadAll(lib::net::BodyLimitFor(resp->statusCode));
  resp->body->Close();
  if (resp->statusCode != 200) {
    // If reading the error body failed too, the read error's text takes its place, so the status
    // code is still reported.
    return newStatusError("failed to get chat events", resp->statusCode,
                          body.ok() ? *body : body.error().Text());
  }
  if (!body.ok()) return Errorf("failed to read chat events: %w", body.error());
  return *body;
}

std::string eventsURL(const BackendClient& c, const std::string& chatID) {
  // The chat ID is escaped because it becomes part of the path. The result carries no query, so
  // callers append their own, starting with "?".
  return lib::base::Sprintf("%s/api/v1/chats/%s/events", c.BaseURL(), lib::net::PathEscape(chatID));
}

Result<chatEventPage> readFeedPage(const BackendClient& c, const Context& ctx,
                                   const std::string& chatID, const std::string& cursor) {
  lib::net::Values q;
  // Without a cursor the request asks for the newest page; with one it asks for the events before
  // it. chatEventFeed walks back through the feed this way.
  if (!cursor.empty()) q.Set("eventsBefore", cursor);
  q.Set("perPage", "1000");
  std::string body =
      TRY(getChatEvents(c, ctx, lib::base::Sprintf("%s?%s", eventsURL(c, chatID), q.Encode())));
  auto page = decodeChatEventPage(body);
  if (!page.ok()) return Errorf("failed to decode chat events: %w", page.error());
  return std::move(*page);
}

// The feed from the newest page back, until the page that holds `stopAt`
// (when given), the last page, or an empty page (or after the newest page,
// with `newestOnly`); joined oldest first.
Result<std::vector<chatEventDoc>> chatEventFeed(const BackendClient& c, const Context& ctx,
                                                const std::string& chatID,
                                                const std::string& stopAt,
                                                bool newestOnly = false) {
  std::vector<chatEventPage> pages;
  // Holds each cursor handed out so far. The first request has no cursor, so it adds nothing to
  // the set.
  std::set<std::string> seen;
  std::string cursor;
  PageWalk walk("chat events");
  for (;;) {
    chatEventPage page = TRY(readFeedPage(c, ctx, chatID, cursor));
    // An empty `stopAt` never matches, so the walk then runs to the start of the feed unless
    // `newestOnly` is set.
    bool found =
        !stopAt.empty() && std::any_of(page.docs.begin(), page.docs.end(),
                                       [&](const chatEventDoc& d) { return d.eventId == stopAt; });
    // Once the page is the last, its cursor no longer matters, so the two cursor checks below are
    // skipped for it. An empty page ends the walk even if the feed claims there is more.
    bool last = found || newestOnly || !page.hasMore || page.docs.empty();
    // Copied out now because the page is moved into `pages` before the cursor is needed.
    std::string next = page.nextCursor;
    // The feed's own faults are told before the walk's guards, which a feed
    // that hands back one cursor also trips, in vaguer words.
    if (!last && next.empty()) {
      return Errorf(
          "failed to get chat events: the feed reports more events but gave no cursor to fetch "
          "them");
    }
    // The whole history is checked, not just the previous cursor, so a longer loop such as A, B, A
    // is caught at the second A instead of running forever.
    if (!last && !seen.insert(next).second) {
      return Errorf(
          "failed to get chat events: the feed returned cursor %q twice, so its older events "
          "cannot be read",
          next);
    }
    {
      // The event IDs must be collected before the page is moved away. The last page goes through
      // the walk's guard as well.
      std::vector<std::string> keys;
      keys.reserve(page.docs.size());
      for (const chatEventDoc& d : page.docs) keys.push_back(d.eventId);
      if (auto st = walk.Page(0, "", keys); !st.ok()) {
        return Errorf("failed to get chat events: %w", st.error());
      }
    }
    pages.push_back(std::move(page));
    if (last) break;
    cursor = next;
  }
  std::vector<chatEventDoc> docs;
  // Pages were fetched newest first but each is already oldest first inside, so only the order of
  // the pages is reversed: [5, 6], [3, 4], [1, 2] becomes 1 to 6.
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
    for (chatEventDoc& d : it->docs) docs.push_back(std::move(d));
  }
  return docs;
}

}  // namespace

// A call that succeeds without an answer returns an empty run, not an error, so a caller that
// needs a real run should check its ID.
Result<AgentRun> BackendClient::GetAgentRun(const Context& ctx, const std::string& runID) {
  auto out = api().client->AgentsAPI->GetAgentRun(ctx, runID).Execute();
  if (out.err) return out.err;
  if (!out.answer) return AgentRun{};
  return convertAgentRun(*out.answer);
}

// Each filter is added only when it is set, and a page or page size of zero or less is left out of
// the request. Each setter's result is assigned back to `r`, so a new filter must do the same.
Result<PaginatedChats> BackendClient::ListChats(const Context& ctx, const ListChatsParams& p) {
  auto r = api().client->ChatsAPI->ListChats(ctx);
  if (!p.ProjectID.empty()) r = r.ProjectId(p.ProjectID);
  if (!p.Status.empty()) r = r.Status({corvaneapi::AgentRunStatus(p.Status)});
  if (!p.AgentType.empty()) {
    corvaneapi::ListChatsAgentTypeParameterInner t;
    t.String = p.AgentType;
    r = r.AgentType({t});
  }
  if (!p.State.empty()) r = r.State({corvaneapi::ChatState(p.State)});
  if (!p.Search.empty()) r = r.Search(p.Search);
  if (p.Page > 0) r = r.Page(toInt32(p.Page));
  if (p.PerPage > 0) r = r.PerPage(toInt32(p.PerPage));
  auto out = r.Execute();
  if (out.err) return out.err;
  if (!out.answer) return PaginatedChats{};
  return convertChatListFromChatsResponse(*out.answer);
}

// Accepts a chat ID or an agent run ID. For a run R with chat C, the lookup of R as a chat gives
// 404, the run is fetched, and chat C is returned.
Result<Chat> BackendClient::GetChat(const Context& ctx, const std::string& id) {
  auto chat = api().client->ChatsAPI->GetChat(ctx, id).Execute();
  if (!chat.err) return convertOrEmpty<Chat>(chat.answer, convertChatFromChatResponse);
  // Only a 404 means the ID may belong to something else. Any other failure is returned at once,
  // since trying the ID as a run would hide the real cause.
  if (APIStatusCode(chat.err) != 404) return chat.err;

  // Not a chat: perhaps the agent run behind one.
  auto run = api().client->AgentsAPI->GetAgentRun(ctx, id).Execute();
  // When the run lookup fails too, the first error is returned, so the caller hears that the chat
  // was not found rather than why the second attempt failed.
  if (run.err || !run.answer) return chat.err;
  const std::string& chatID = run.answer->ChatId;
  // If the run names the very ID already tried, asking again would only repeat the 404, so the
  // chat is built from the run instead.
  if (!chatID.empty() && chatID != id) {
    auto named = api().client->ChatsAPI->GetChat(ctx, chatID).Execute();
    if (!named.err) return convertOrEmpty<Chat>(named.answer, convertChatFromChatResponse);
    // A 404 for the named chat falls through to the run's own data. Other errors are reported with
    // both IDs, because the chat may exist and the run alone would be a poorer answer.
    if (APIStatusCode(named.err) != 404) {
      return Errorf("failed to get chat %s for run %s: %w", chatID, id, named.err);
    }
  }
  return convertChatFromAgentRun(*run.answer);
}

// Goes through GetChat, so a run ID is turned into the ID of its chat. The original error stays
// wrapped for callers that test for it.
Result<std::string> BackendClient::ResolveChatID(const Context& ctx, const std::string& id) {
  auto chat = GetChat(ctx, id);
  if (!chat.ok()) return Errorf("no chat or agent run %s: %w", id, chat.error());
  // GetChat can succeed with an empty chat when the server sends no answer. An empty ID must not
  // get further, as it would end up in later request paths.
  if (chat->ID.empty()) return Errorf("run %s has no chat to use", id);
  return chat->ID;
}

Result<Chat> BackendClient::CreateChat(const Context& ctx, const CreateChatRequest& req) {
  corvaneapi::ChatAgentRequest input;
  corvaneapi::UserPrompt prompt;
  prompt.String = req.Message;
  input.UserPrompt.Set(prompt);
  input.TaskType = "chat";
  input.Version = 1;
  input.Compact = false;
  corvaneapi::ProjectChatConfig project;
  project.ProjectId = req.ProjectID;
  project.Mode = "project";
  corvaneapi::ChatConfig chatConfig;
  chatConfig.ProjectChatConfig = std::move(project);
  input.ChatConfig = std::move(chatConfig);
  // An option that is present but empty is treated like an absent one, so no empty model name or
  // provider is sent.
  if (req.ModelID && !req.ModelID->empty()) input.ModelId.Set(*req.ModelID);
  if (req.ModelType && !req.ModelType->empty()) input.ModelType.Set(*req.ModelType);
  if (req.ModelProviderID && !req.ModelProviderID->empty()) {
    input.ModelProviderId.Set(*req.ModelProviderID);
  }

  corvaneapi::CreateChatRequest body;
  body.InputData.ChatAgentRequest = std::move(input);
  // The project ID is sent twice, in the chat's configuration and on the request itself. Change
  // both together.
  body.ProjectId.Set(req.ProjectID);
  auto out = api()
                 .client->ChatsAPI->CreateChat(ctx)
                 .CreateChatRequest(std::move(body))
                 .AutoStart(req.AutoStart)
                 .Execute();
  if (out.err) return out.err;
  // An empty answer is an error here, unlike in the reading calls, because without it the caller
  // would not learn the new chat's ID.
  if (!out.answer) return ErrEmptyResponse;
  Chat chat = convertChatFromChatResponse(*out.answer);
  // The converter takes the project only from the chat's run. An answer without a run, or whose
  // run names no project, gets the project that was asked for.
  if (chat.ProjectID.empty()) chat.ProjectID = req.ProjectID;
  return chat;
}

// Returns once the request is answered and does not wait for the chat to reach a terminal state. A
// caller that needs that must read the chat again.
Status BackendClient::CancelChat(const Context& ctx, const std::string& chatID) {
  return api().client->ChatsAPI->CancelChat(safeToRepeat(ctx), chatID).Execute().err;
}

Status BackendClient::CancelAgentRun(const Context& ctx, const std::string& runID) {
  return api().client->AgentsAPI->CancelAgentRun(ctx, runID).Execute().err;
}

// Passes no interaction choice and no model, so both are left out of the request. RespondToChat is
// the same call with those options open to the caller.
Result<Chat> BackendClient::SendChatMessage(const Context& ctx, const std::string& chatID,
                                            const std::string& message) {
  auto out = api()
                 .client->ChatsAPI->RespondToChat(ctx, chatID)
                 .UserResponseRequest(userMessage(message, std::nullopt, ""))
                 .AutoStart(true)
                 .Execute();
  if (out.err) return Errorf("failed to send chat message: %w", out.err);
  // The empty-answer error is wrapped rather than replaced, so a caller can still recognise
  // ErrEmptyResponse beneath the added text.
  if (!out.answer) return Errorf("failed to send chat message: %w", ErrEmptyResponse);
  return convertChatFromChatResponse(*out.answer);
}

Result<Chat> BackendClient::RespondToChat(const Context& ctx, const std::string& chatID,
                                          const RespondToChatParams& p) {
  auto out = api()
                 .client->ChatsAPI->RespondToChat(ctx, chatID)
                 .UserResponseRequest(userMessage(p.Message, p.SkipInteraction, p.ModelID))
                 .AutoStart(true)
                 .Execute();
  if (out.err) return Errorf("failed to respond to chat: %w", out.err);
  if (!out.answer) return Errorf("failed to respond to chat: %w", ErrEmptyResponse);
  return convertChatFromChatResponse(*out.answer);
}

// The card should be the one ChatTurn returned, since its ID and type are sent back unchanged. The
// chat in the server's answer is dropped, so read the turn again to see what followed.
Status BackendClient::ResolveInterrupt(const Context& ctx, const std::string& chatID,
                                       const PendingInterrupt& card,
                                       const InterruptAnswer& answer) {
  corvaneapi::UserResponseRequest body;
  body.InputData = TRY(interruptResume(card, answer));
  auto out = api()
                 .client->ChatsAPI->RespondToChat(ctx, chatID)
                 .UserResponseRequest(std::move(body))
                 .AutoStart(true)
                 .Execute();
  if (out.err) return Errorf("failed to resolve interrupt: %w", out.err);
  return lib::base::Ok();
}

// Reads the chat first and its events only if the turn waits on the user. Inside this method the
// plain name ChatTurn means the method, so the local variable needs the type's fully qualified
// name.
Result<ChatTurn> BackendClient::ChatTurn(const Context& ctx, const std::string& chatID) {
  auto chat = api().client->ChatsAPI->GetChat(ctx, chatID).Execute();
  if (chat.err) return Errorf("failed to get chat: %w", chat.err);
  ::corvane::ChatTurn turn;
  if (chat.answer) {
    if (const auto* s = chat.answer->State.Get()) turn.State = s->String();
    if (const auto* f = chat.answer->FinishReason.Get()) turn.FinishReason = f->String();
  }
  // State and finish reason must be filled in before this question is put. A turn that is not
  // waiting returns here, without the cost of an events request.
  if (!turn.AwaitingUser()) return turn;

  // The newest 999 events, without a cursor: the card is among them.
  std::string body = TRY(getChatEvents(*this, ctx, eventsURL(*this, chatID) + "?perPage=999"));
  auto events = decodeCardPage(body);
  if (!events.ok()) return Errorf("failed to decode chat events: %w", events.error());
  auto outcome = findPendingInterrupt(*events);
  if (!outcome.ok()) {
    // A missing card is a finding about the turn, not a failed call, so it becomes a flag. Other
    // errors still go to the caller.
    if (!lib::base::Is(outcome.error(), errInterruptMissing)) return outcome.error();
    turn.InterruptMissing = true;
    // findPendingInterrupt gives this error only when the last event is a session end, so the
    // events are settled by definition.
    turn.EventsSettled = true;
    return turn;
  }
  // The card may still be absent here. If EventsSettled is also false, the newest event was not a
  // session end, so the card may yet appear and the caller can ask again.
  turn.PendingInterrupt = std::move(outcome->card);
  turn.EventsSettled = outcome->settled;
  return turn;
}

namespace {

// Moves the contents out of the range, so the source docs must not be read afterwards. Both
// callers hand over a local list they then discard.
std::vector<AgentRunEvent> eventsOf(std::vector<chatEventDoc>::iterator from,
                                    std::vector<chatEventDoc>::iterator to) {
  std::vector<AgentRunEvent> events;
  for (auto it = from; it != to; ++it) {
    AgentRunEvent e;
    e.EventID = std::move(it->eventId);
    e.Type = std::move(it->type);
    e.AgentRunID = std::move(it->agentRunId);
    e.Payload = std::move(it->payload);
    e.Timestamp = std::move(it->timestamp);
    events.push_back(std::move(e));
  }
  return events;
}

}  // namespace

Result<std::vector<AgentRunEvent>> BackendClient::ChatEvents(const Context& ctx,
                                                             const std::string& chatID,
                                                             const std::string& afterEventID) {
  // The feed stops at the page that holds `afterEventID`, but that page comes whole, so the older
  // events on it must be cut off below.
  std::vector<chatEventDoc> docs = TRY(chatEventFeed(*this, ctx, chatID, afterEventID));
  auto from = docs.begin();
  if (!afterEventID.empty()) {
    from = std::find_if(docs.begin(), docs.end(),
                        [&](const chatEventDoc& d) { return d.eventId == afterEventID; });
    // An ID that is nowhere in the feed gives an empty list, not the full feed, so a caller does
    // not take old events for new ones.
    if (from == docs.end()) return std::vector<AgentRunEvent>{};
    // The named event itself is left out: with e1 to e4 and `afterEventID` e2, the result is e3
    // and e4.
    ++from;
  }
  return eventsOf(from, docs.end());
}

Result<std::vector<AgentRunEvent>> BackendClient::ChatEventsBack(const Context& ctx,
                                                                 const std::string& chatID,
                                                                 const std::string& stopAt) {
  // With no `stopAt` only the newest page is read, where ChatEvents would read the whole feed.
  // With one, the page that holds it is returned uncut, so the result can include `stopAt` and
  // events older than it.
  std::vector<chatEventDoc> docs = TRY(chatEventFeed(*this, ctx, chatID, stopAt, stopAt.empty()));
  return eventsOf(docs.begin(), docs.end());
}

}  // namespace corvane

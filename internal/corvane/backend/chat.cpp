// Chats and turns without requests: the accessors of passed-through data,
// the status helpers, the facade's reading of the event feed's JSON and the
// choice of the card a turn waits on.

#include "internal/corvane/backend_chat.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/corvane/agentevents.h"
#include "internal/corvane/backend/internal.h"
#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"
#include "lib/json/reader.h"

namespace corvane {

using lib::base::Error;
using lib::base::Result;
using lib::base::Status;
using nlohmann::json;

// A non-empty "user_prompt" wins. Otherwise "initial_message" is returned as it stands, so the
// caller gets empty text when neither holds any.
std::string AgentRunData::InitialMessage() const {
  std::string prompt = String("user_prompt");
  if (!prompt.empty()) return prompt;
  return String("initial_message");
}

// Without an "input" object the result is an empty object rather than null, so a caller can look
// up members without checking first.
json AgentEventPayload::ToolInput() const {
  const json* input = lib::json::ObjectMember(JSON(), "input");
  return input ? *input : json::object();
}

// Reads two levels down, output.value, and gives empty text when either level is absent. A caller
// cannot tell that from a value that is itself empty.
std::string AgentEventPayload::OutputValue() const {
  const json* output = lib::json::ObjectMember(JSON(), "output");
  return output ? lib::json::StringMember(*output, "value").value_or("") : "";
}

// The last three states are the ones IsTerminalChatState accepts. A state added here that ends a
// chat must be added there too.
std::vector<std::string> ChatStates() {
  return {"pending", "running", "awaiting_input", "success", "failed", "cancelled"};
}

// The match is exact, so an unknown or empty state counts as not yet ended.
bool IsTerminalChatState(std::string_view state) {
  return state == "success" || state == "failed" || state == "cancelled";
}

std::vector<std::string> ChatAgentTypes() {
  return {"chat",
          "changeset_coder",
          "acp_coder",
          "plan",
          "basic_chat",
          "issue_coder",
          "rule_creation",
          "scan_v2",
          "issue_sync",
          "revuz_coder",
          "discovery",
          "maintain",
          "experiment_review",
          "discovery_version_score"};
}

// ---- reading the feed's JSON as Go's decoder reads it into plain structs

namespace {

// A struct value: an object, or null (which leaves it empty).
Status structValue(const json& v, std::string_view type) {
  // Only the kind is checked. Because null passes, a caller must still test is_object() before it
  // reads members.
  if (v.is_object() || v.is_null()) return lib::base::Ok();
  return lib::json::TypeError(lib::json::KindOf(v), type);
}

Status textMember(const json& obj, std::string_view key, std::string& out,
                  std::string_view record) {
  return lib::json::ReadMember(obj, key, out, record);
}

// A member read as map[string]any: null gives nothing.
Status objectMember(const json& obj, std::string_view key, JSONMap& out, std::string_view record) {
  // A missing member and a null one both succeed and leave `out` as the caller set it; any other
  // non-object is an error that names the record and key.
  const json* m = lib::json::Find(obj, key);
  if (!m || m->is_null()) return lib::base::Ok();
  if (!m->is_object()) {
    return lib::json::TypeError(lib::json::KindOf(*m), "map[string]interface {}", record, key);
  }
  out = JSONMap(*m);
  return lib::base::Ok();
}

// A member that is a list of structs; each element read by `read`.
template <class T, class F>
Status listMember(const json& obj, std::string_view key, std::vector<T>& out,
                  std::string_view record, std::string_view elemType, F read) {
  const json* m = lib::json::Find(obj, key);
  if (!m || m->is_null()) return lib::base::Ok();
  if (!m->is_array()) {
    return lib::json::TypeError(lib::json::KindOf(*m), std::string("[]") + std::string(elemType),
                                record, key);
  }
  // The items are gathered aside and replace `out` only once each element has been read, so a bad
  // element leaves the caller's list untouched.
  std::vector<T> items;
  items.reserve(m->size());
  for (const json& e : *m) {
    T item{};
    TRY(structValue(e, elemType));
    // A null element skips `read` but is still appended with default members, so [null, {...}]
    // gives two items and positions match the JSON.
    if (e.is_object()) TRY(read(e, item));
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return lib::base::Ok();
}

Status readEventDoc(const json& v, chatEventDoc& d) {
  constexpr std::string_view r = "chatEventDoc";
  TRY(textMember(v, "eventId", d.eventId, r));
  TRY(textMember(v, "type", d.type, r));
  TRY(textMember(v, "agentRunId", d.agentRunId, r));
  // The payload is read into a local map and then wrapped, so an event with no payload, or a null
  // one, gets a wrapper around an empty map.
  JSONMap payload;
  TRY(objectMember(v, "payload", payload, r));
  d.payload = AgentEventPayload(std::move(payload));
  TRY(textMember(v, "timestamp", d.timestamp, r));
  return lib::base::Ok();
}

// A subject's ID is the member its card declares (`idKey`), else "id".
auto subjectReader(std::string_view idKey) {
  // The key is captured as a view, not a copy, so the text behind it must outlive the reader.
  // readCardEvent meets this by using the reader within the one listMember call.
  return [idKey](const json& v, interruptSubject& s) -> Status {
    constexpr std::string_view r = "interruptSubject";
    TRY(textMember(v, idKey, s.id, r));
    // The fallback also applies when the declared member is present but empty: with idKey "k",
    // {"k": "", "id": "7"} gives the ID 7.
    if (s.id.empty()) TRY(textMember(v, "id", s.id, r));
    TRY(textMember(v, "displayId", s.displayId, r));
    TRY(textMember(v, "name", s.name, r));
    return lib::base::Ok();
  };
}

Status readQuestion(const json& v, InterruptQuestion& q) {
  constexpr std::string_view r = "interruptQuestion";
  TRY(textMember(v, "question", q.Question, r));
  TRY(lib::json::ReadMember(v, "choices", q.Choices, r));
  return lib::base::Ok();
}

// The type is read first, and a missing or null payload or data ends the reading with success.
// Events that carry no card thus still reach findPendingInterrupt, which needs their type and
// order.
Status readCardEvent(const json& v, cardEvent& e) {
  TRY(textMember(v, "type", e.type, "cardEvent"));
  const json* payload = lib::json::Find(v, "payload");
  if (!payload) return lib::base::Ok();
  TRY(structValue(*payload, "corvane.cardPayload"));
  if (!payload->is_object()) return lib::base::Ok();
  TRY(textMember(*payload, "id", e.id, "cardPayload"));
  TRY(textMember(*payload, "finishReason", e.finishReason, "cardPayload"));
  const json* data = lib::json::Find(*payload, "data");
  if (!data) return lib::base::Ok();
  TRY(structValue(*data, "corvane.cardData"));
  if (!data->is_object()) return lib::base::Ok();
  constexpr std::string_view r = "cardData";
  TRY(textMember(*data, "interruptType", e.interruptType, r));
  TRY(textMember(*data, "originalMarkdown", e.originalMarkdown, r));
  TRY(textMember(*data, "modifiedMarkdown", e.modifiedMarkdown, r));
  TRY(listMember(*data, "questions", e.questions, r, "corvane.interruptQuestion", readQuestion));
  // The subjects of the cards that declare them. A list another card
  // carries is not read.
  SubjectList kind = SubjectListOf(e.interruptType);
  if (kind.member.empty()) return lib::base::Ok();
  // With no ID key the list holds bare strings: ["a", "b"] becomes two subjects with only an ID,
  // their display ID and name left empty.
  if (kind.idKey.empty()) {
    std::vector<std::string> ids;
    TRY(lib::json::ReadMember(*data, kind.member, ids, r));
    for (std::string& id : ids) e.subjects.push_back(interruptSubject{std::move(id), "", ""});
    return lib::base::Ok();
  }
  return listMember(*data, kind.member, e.subjects, r, "corvane.interruptSubject",
                    subjectReader(kind.idKey));
}

}  // namespace

// A body of JSON null decodes to an empty page without an error; any other non-object fails.
Result<chatEventPage> decodeChatEventPage(std::string_view body) {
  json doc = TRY(lib::json::Parse(body));
  TRY(structValue(doc, "corvane.chatEventPage"));
  chatEventPage page;
  if (doc.is_null()) return page;
  constexpr std::string_view r = "chatEventPage";
  TRY(listMember(doc, "docs", page.docs, r, "corvane.chatEventDoc", readEventDoc));
  TRY(textMember(doc, "nextCursor", page.nextCursor, r));
  TRY(lib::json::ReadMember(doc, "hasMore", page.hasMore, r));
  return page;
}

// Reads the same "docs" list as decodeChatEventPage but into card fields, and ignores the cursor,
// so the result covers just the one page given.
Result<std::vector<cardEvent>> decodeCardPage(std::string_view body) {
  json doc = TRY(lib::json::Parse(body));
  TRY(structValue(doc, "corvane.cardPage"));
  std::vector<cardEvent> events;
  if (doc.is_null()) return events;
  TRY(listMember(doc, "docs", events, "cardPage", "corvane.cardEvent", readCardEvent));
  return events;
}

std::vector<std::string> subjectNames(const std::vector<interruptSubject>& subjects) {
  std::vector<std::string> names;
  for (const interruptSubject& s : subjects)
    names.push_back(SubjectName(s.id, s.displayId, s.name));
  return names;
}

// Expects events oldest first. The card returned is the last one started that has no end event
// with the same ID.
Result<cardOutcome> findPendingInterrupt(const std::vector<cardEvent>& events) {
  // The ends are collected in a pass of their own, so a start is skipped wherever its end stands
  // on the page. For start A, start B, end B, the second pass skips B and leaves A as the open
  // card.
  std::set<std::string> ended;
  for (const cardEvent& e : events) {
    if (EventKindOf(e.type) == AgentEventKind::InterruptEnd) ended.insert(e.id);
  }
  cardOutcome out;
  for (const cardEvent& e : events) {
    if (EventKindOf(e.type) != AgentEventKind::InterruptStart || ended.count(e.id) != 0) continue;
    PendingInterrupt card;
    card.ID = e.id;
    card.Type = e.interruptType;
    card.OriginalMarkdown = e.originalMarkdown;
    card.ModifiedMarkdown = e.modifiedMarkdown;
    card.Questions = e.questions;
    card.Subjects = subjectNames(e.subjects);
    out.card = std::move(card);  // the newest open card wins
  }
  bool expected = false;
  // Only the very last event decides this: a session end followed by anything else leaves the
  // outcome unsettled and its finish reason unread.
  if (!events.empty() && EventKindOf(events.back().type) == AgentEventKind::SessionEnd) {
    out.settled = true;
    expected = events.back().finishReason == "interrupt_pending";
  }
  // The session says it stopped for a card, yet none is open on this page. That is an error of its
  // own, which BackendClient::ChatTurn recognises and turns into a flag.
  if (expected && !out.card) return errInterruptMissing;
  return out;
}

}  // namespace corvane

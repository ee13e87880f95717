// The main backend's chats with their event feeds, agent runs, plans and
// tasks, maintenance (rules, scans, issues, fixes, syncs), models, presets
// and profiles.
//
// Work that an agent does moves on as it is polled: a chat shows its state,
// then takes its next step; a plan build finishes one task per read; a scan,
// a fix and a sync finish on their second read. So a client that polls
// sees the same progress as against the real service, only faster.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/fake/data.h"

namespace fake::data {

using nlohmann::json;

namespace {

// ---- times and identities

std::string TimeText(std::time_t t) {
  // gmtime_r fills a tm owned by the caller, so threads that format times at once share no buffer,
  // as they would with plain gmtime. The "Z" in the format holds because the broken-down time is
  // UTC; a local-time conversion here would make the text wrong.
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The text takes 20 characters and its terminator ("2026-03-04T14:20:05Z"), so 32 bytes leave
  // room to spare. The width is fixed, which is what lets the sorts further down compare these
  // times as plain strings.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A seeded time `seconds` after `base` ("YYYY-MM-DDTHH:MM:SSZ").
std::string After(const std::string& base, int seconds) {
  // Works by parsing the text into a tm, shifting the two fields that C counts differently, and
  // adding seconds on the epoch scale, so carries over minutes, hours, days and months come out
  // right. After("2026-03-04T14:20:00Z", 5) gives "2026-03-04T14:20:05Z", and 3600 gives
  // "2026-03-04T15:20:00Z".
  std::tm tm{};
  // The six numbers must all be read; a text that does not have this shape is handed back
  // unchanged instead of raising an error. The trailing "Z" is not checked, and the time is taken
  // as UTC whatever follows the seconds.
  if (std::sscanf(base.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
    return base;
  }
  // A tm counts years from 1900 and months from 0, so 2026 and 03 become 126 and 2 here. timegm
  // then reads the fields as UTC; mktime would apply the machine's time zone and shift the seeded
  // times.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return TimeText(timegm(&tm) + seconds);
}

// The records keep unset texts as empty strings, while the wire format wants null for them. The
// builders of answers pass such members through here, so an unfinished chat shows "completedAt":
// null and not "".
json Null(const std::string& s) {
  return s.empty() ? json(nullptr) : json(s);
}

// A member that is present but null counts as absent, so a PATCH handler that tests with this
// leaves the old value in place when a client sends null. The checks run in this order for a
// reason: indexing a const object by a key it lacks is undefined in nlohmann::json, and contains()
// rules that out first.
bool Has(const json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && !obj[key].is_null();
}

// A prompt as plain text, or as a list of parts with "text" members.
std::string PromptText(const json& v) {
  // A plain string is returned as it is. For a list, the non-empty "text" members are joined by
  // line breaks: [{"text": "a"}, {"image": 1}, {"text": "b"}] gives "a\nb". Anything else, null
  // included, gives an empty string, which the callers read as "no prompt was sent".
  if (v.is_string()) return v.get<std::string>();
  std::string out;
  if (v.is_array()) {
    for (const json& part : v) {
      std::string t = Text(part, "text");
      if (!t.empty()) out += (out.empty() ? "" : "\n") + t;
    }
  }
  return out;
}

// Knows the three seeded projects and nothing else; an empty result means unknown. Reply() uses
// this form directly, so its text names a seeded project and says "your code" for one that was
// created later.
std::string ProjectName(const std::string& id) {
  if (id == kProjectFastjson) return "fastjson";
  if (id == kProjectImgresize) return "imgresize";
  if (id == kProjectKvstore) return "kvstore";
  return "";
}

// The name of any project the projects area holds, however it was made.
std::string ProjectName(const World& world, const std::string& id) {
  // The projects area fills in this callback when it is installed, and an unset std::function
  // tests false, so the seeded names serve as the fallback. The route handlers take an empty name
  // as "no such project" and answer 404.
  return world.projectName ? world.projectName(id) : ProjectName(id);
}

// ---- answers of FastAPI

json Missing(const std::string& field, const json& input) {
  // The location is a path into the request: ["body", "toLane"] for a missing member, and just
  // ["body"] when `field` is empty, which stands for the body as a whole. `input` echoes the
  // object that lacked the member.
  json loc = json::array({"body"});
  if (!field.empty()) loc.push_back(field);
  return {{"type", "missing"}, {"loc", loc}, {"msg", "Field required"}, {"input", input}};
}

// Expects an array of error objects, also for a single error, because clients of FastAPI read
// "detail" of a 422 as a list. The other refusals here go through Detail(), whose "detail" is a
// text.
Answer Invalid(json errors) {
  return JSONAnswer(422, {{"detail", std::move(errors)}});
}

// 422 when the body is not an object or lacks one of `fields`.
std::optional<Answer> Require(const json& body, std::initializer_list<const char*> fields) {
  // BodyJSON gives null for an empty or unparseable body, so both cases end here, as does an array
  // or a bare value. With an empty `fields` list this is the only check made, which is how the
  // PATCH handlers ask for "any object".
  if (!body.is_object()) return Invalid(json::array({Missing("", nullptr)}));
  json errors = json::array();
  for (const char* f : fields) {
    // Only presence is tested: a member sent as null passes, and its type is left to the caller.
    // The loop goes on after the first gap so that one answer lists the missing members together,
    // in the order of `fields`.
    if (!body.contains(f)) errors.push_back(Missing(f, body));
  }
  if (!errors.empty()) return Invalid(errors);
  return std::nullopt;
}

// 422 when a member given in the body is not one of `allowed`.
std::optional<Answer> OneOf(const json& body, const char* field,
                            const std::vector<std::string>& allowed) {
  // An absent or null member is accepted, since these fields are optional in most bodies; a caller
  // that needs the member runs Require() first.
  if (!Has(body, field)) return std::nullopt;
  // A value that is no string is compared by its JSON text, so a number 3 becomes "3" and is
  // refused with a proper 422 where a direct conversion to a string would throw.
  std::string v = body[field].is_string() ? body[field].get<std::string>() : body[field].dump();
  if (std::find(allowed.begin(), allowed.end(), v) != allowed.end()) return std::nullopt;
  std::string expected;
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (i > 0) expected += i + 1 == allowed.size() ? " or " : ", ";
    expected += "'" + allowed[i] + "'";
  }
  return Invalid(json::array({{{"type", "enum"},
                               {"loc", {"body", field}},
                               {"msg", "Input should be " + expected},
                               {"input", body[field]},
                               {"ctx", {{"expected", expected}}}}}));
}

// The body of a request that may leave it out: an empty object then.
json OptionalBody(const LoggedRequest& r) {
  // An empty body and a broken one differ on purpose: nothing sent becomes {}, but text that does
  // not parse stays null, and the Require() that the callers run next turns that null into a 422.
  json body = BodyJSON(r);
  return r.body.empty() ? json::object() : body;
}

Answer Conflict(std::string detail) {
  return Detail(409, std::move(detail));
}

Answer NoContent() {
  return Answer::Empty(204);
}

// One page of the main API's lists: the paging members of the shared page
// without the ones only the code-project service sends.
json PageOf(const std::vector<json>& all, const LoggedRequest& r) {
  // json(all) turns the vector into one array for the shared pager, which reads "page" and
  // "perPage" from the request itself. The whole filtered list has to be passed, not a slice of
  // it, as the totals are counted from it.
  json page = Page(json(all), r);
  for (const char* extra : {"limit", "pagingCounter", "prevPage", "nextPage"}) page.erase(extra);
  return page;
}

// ---- state

// One step of a chat's turn: the events it records and the state it ends in.
struct Stage {
  // A stage is inert data until Enter() applies it. Queued in a chat's `stages` it is a step still
  // to come; handed straight to Enter() it is history, which is how the seeded chats get their
  // past. An empty finishReason is sent as null.
  std::string state, finishReason;
  std::vector<json> events;  // {"type", "payload"}
};

// The payload has to be an object, because AddEvent() looks up members in it and may add an "id".
// The event gets its own ID and time when it is recorded, not here.
json Ev(const std::string& type, json payload) {
  return {{"type", type}, {"payload", std::move(payload)}};
}

// One record serves as both the chat and its agent run, so the two answers built from it cannot
// disagree. `state` runs from "pending" through "running" to "awaiting_input" or one of the
// terminal states; `stages` holds what the next polls will show. Records are appended and not
// erased, so a ChatRec& stays valid while other chats are added.
struct ChatRec {
  std::string id, runId, projectId, agentType, title, modelType;
  std::string parentRunId;  // the run a steer handed the chat over from
  std::string createdAt, updatedAt, completedAt;
  json inputData = json::object();
  json outputData = json::object();
  std::string state, finishReason;
  std::deque<Stage> stages;  // the steps still to come
  int64_t mark = 0;          // when the current step began
  std::vector<json> events;
  // The open card and what approving it changes.
  std::string cardID, cardType, cardRuleID, cardMarkdown;
};

// A plan is in one of three conditions: planning while `planningChat` is set, building while
// `building` is true, idle otherwise. `steps` counts the calls of AdvancePlan() since `mark`, so
// reads and passing time draw on the same count; whoever resets one of the two has to reset the
// other.
struct PlanRec {
  json core;  // the members of a quest without tasks and affordances
  std::deque<json> tasks;
  bool building = false;
  std::string planningChat;  // a planning agent still to finish
  int64_t mark = 0;          // when planning or the build began
  int steps = 0;             // the steps made since
};

// `fixReads` and `fixMark` concern the platform fix now running and are reset when one is started.
// The lane history and the fix runs live outside the record, in State, and refer to the issue by
// its ID.
struct IssueRec {
  json doc;
  int fixReads = 0;  // reads of the issue since its fix started
  int64_t fixMark = 0;
};

// `mark` is set as the record is made, so pushing {doc, 0} also starts the clock of the scan or
// sync. The seeded records carry 2 reads along with the status "done", the condition a finished
// one ends up in.
struct WorkRec {  // a scan or a sync
  json doc;
  int reads = 0;
  int64_t mark = Pace::Mark();
};

// The one state behind the main API's routes, guarded by `mu`. The deques matter: appending to a
// deque keeps references to its elements valid, and much code here holds a ChatRec& or a json&
// while it adds more. Erasing does not give that promise, so no reference may be kept across an
// erase.
struct State {
  std::mutex mu;
  std::shared_ptr<World> world;
  // One counter feeds both kinds of ID below, whatever the prefix, so two generated IDs differ in
  // their tail even when their prefixes are equal. It grows under the lock and is not saved, so
  // the same requests in the same order give the same IDs.
  int seq = 0;
  std::deque<ChatRec> chats;
  std::deque<PlanRec> plans;
  std::deque<json> rules;
  // The last number given out per project, behind "RUL-3", "ISS-2" and "FIX-1". A missing entry
  // starts at 0 and the number is raised before use, so each project counts from 1. Deleting a
  // rule does not lower the count, so a display ID is not handed out twice.
  std::map<std::string, int> ruleNumbers, issueNumbers, fixNumbers;
  std::deque<IssueRec> issues;
  std::map<std::string, std::vector<json>> transitions;  // by issue
  std::deque<json> fixRuns;
  std::deque<WorkRec> scans, syncs;
  std::deque<json> profiles;  // with "_credentials", their secrets masked
  std::deque<json> models;

  // Eight characters of prefix and sixteen hex digits make the 24 characters of an object ID: with
  // the counter at 10, prefix "6660c4a1" gives "6660c4a1000000000000000a". The precision in "%.8s"
  // cuts a longer prefix; a shorter one would make the ID too short, so prefixes have to be
  // exactly 8 characters.
  std::string OID(const char* prefix) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.8s%016x", prefix, ++seq);
    return buf;
  }
  // Builds the 8-4-4-4-12 form with the prefix in front and the counter in the last group, 36
  // characters in all. The fixed middle groups give it the marks of a version 4 UUID, so a client
  // that checks the format accepts it.
  std::string UUID(const char* prefix) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.8s-0000-4000-8000-%012x", prefix, ++seq);
    return buf;
  }
};

// Returns a pointer into the deque, or null when nothing matches. The pointer survives later
// push_backs but not an erase from the same deque. The first match wins, so where records could
// match twice the older one is found.
template <class T, class F>
T* FindIf(std::deque<T>& items, F pred) {
  for (T& item : items) {
    if (pred(item)) return &item;
  }
  return nullptr;
}

ChatRec* FindChat(State& s, const std::string& id) {
  return FindIf(s.chats, [&](const ChatRec& c) { return c.id == id; });
}

// Compares with a const lookup of "id", so each document in the deque must have that member. It
// ignores projects; routes below a project use FindRule() or FindScan(), which test the project as
// well.
json* FindDoc(std::deque<json>& docs, const std::string& id) {
  return FindIf(docs, [&](const json& d) { return d["id"] == id; });
}

// ---- chats and runs

std::string RunStatus(const std::string& state) {
  // A run that waits for the user still counts as running, and only the chat's "state" tells the
  // two apart. Code that polls "status" alone would thus wait on an open card for good, which is
  // why ChatJSON() sends both.
  if (state == "awaiting_input") return "running";
  return state;
}

// The three states a turn does not leave by itself. They decide whether completedAt is set,
// whether a cancel has any effect and whether a plan's planning agent is through. A new message
// may still start another turn in such a chat.
bool Terminal(const std::string& state) {
  return state == "success" || state == "failed" || state == "cancelled";
}

// The run has no record of its own: its status, times and output are the chat's. "threadId" and
// "chatId" both carry the chat's ID, and the run ID is what the agent-run routes look it up by.
json RunJSON(const ChatRec& c) {
  return {{"id", c.runId},
          {"projectId", Null(c.projectId)},
          {"agentType", c.agentType},
          {"status", RunStatus(c.state)},
          {"parentId", Null(c.parentRunId)},
          {"rootId", c.parentRunId.empty() ? c.runId : c.parentRunId},
          {"hasChildren", false},
          {"processId", nullptr},
          {"title", c.title},
          {"inputData", c.inputData},
          {"outputData", c.outputData},
          {"threadId", c.id},
          {"createdAt", c.createdAt},
          {"updatedAt", c.updatedAt},
          {"completedAt", Null(c.completedAt)},
          {"userId", kUserID},
          {"chatId", c.id}};
}

// Each call builds the document from the record, so an answer made before Advance() keeps showing
// the old state even though the chat has since moved on; the polling routes rely on that. A chat
// without events has a null lastEventId.
json ChatJSON(const ChatRec& c) {
  return {{"id", c.id},
          {"title", c.title},
          {"agentType", c.agentType},
          {"modelType", Null(c.modelType)},
          {"status", RunStatus(c.state)},
          {"state", c.state},
          {"finishReason", Null(c.finishReason)},
          {"createdAt", c.createdAt},
          {"updatedAt", c.updatedAt},
          {"completedAt", Null(c.completedAt)},
          {"lastEventId", c.events.empty() ? json(nullptr) : c.events.back()["eventId"]},
          {"run", RunJSON(c)}};
}

// The single way events enter a chat, and where its derived fields are kept up: the open card and
// the run's final message. `at` is a parameter so that seeded events can carry past times while
// live ones pass Now(). The ID comes from the shared counter, so it serves as a unique cursor for
// the event feed.
void AddEvent(State& s, ChatRec& c, const json& ev, const std::string& at) {
  json doc = {{"eventId", s.OID("6662e0f0")},
              {"type", ev["type"]},
              {"agentRunId", c.runId},
              {"payload", ev["payload"]},
              {"timestamp", at}};
  // Each reply piece names the message it belongs to; the fake's replies
  // are one piece each.
  if (ev["type"] == "assistant.delta" && !doc["payload"].contains("id")) {
    // The message ID is derived from the event's own ID, so it is unique without another counter.
    // A payload that brings its own "id" keeps it.
    doc["payload"]["id"] = "msg-" + doc["eventId"].get<std::string>();
  }
  // Opening a card means remembering its ID and kind; a response is later checked against both.
  // This is the only spot that sets cardID, so a card exists for the respond route from the moment
  // its event is in the feed, not while its stage is still queued.
  if (ev["type"] == "interrupt.start") {
    c.cardID = Text(ev["payload"], "id");
    c.cardType = Text(ev["payload"]["data"], "interruptType");
  }
  // The run's output is replaced, not extended: with one reply piece per turn, the latest reply is
  // the whole final message.
  if (ev["type"] == "assistant.delta")
    c.outputData = {{"final_message", Text(ev["payload"], "delta")}};
  c.events.push_back(std::move(doc));
}

// Applies a stage: first its events, then the state they lead to, all stamped with the same time.
// It does not look at what state the chat was in, so the callers decide whether the move makes
// sense.
void Enter(State& s, ChatRec& c, const Stage& st, const std::string& at) {
  for (const json& ev : st.events) AddEvent(s, c, ev, at);
  c.state = st.state;
  c.finishReason = st.finishReason;
  c.updatedAt = at;
  // The clock of the new step starts now, whatever past time `at` names. A seeded chat therefore
  // waits a full pace step after the install before time moves it on. Tick() overwrites this mark
  // when it catches up on several steps.
  c.mark = Pace::Mark();
  // Cleared as well as set: a finished chat that gets a new message goes back to "running" and
  // must not keep the completion time of its earlier turn.
  c.completedAt = Terminal(st.state) ? at : "";
}

// The chat's next step, if it has one.
void Advance(State& s, ChatRec& c) {
  // A chat without queued stages has either ended or waits for the user, and a poll changes
  // nothing then. That makes it harmless for handlers to call this on each read.
  if (c.stages.empty()) return;
  // The stage is moved out before the queue is popped, because Enter() takes a reference and the
  // popped element no longer exists.
  Stage st = std::move(c.stages.front());
  c.stages.pop_front();
  Enter(s, c, st, Now());
}

// Plays the remaining stages out at once. It ends where the queue ends, which may be
// "awaiting_input" and not a terminal state: a turn that stops on a card still stops there.
void Finish(State& s, ChatRec& c) {
  while (!c.stages.empty()) Advance(s, c);
}

// Ends the chat's turn as a cancel does; a finished chat stays as it is.
void CancelTurn(State& s, ChatRec& c, const std::string& at) {
  if (Terminal(c.state)) return;
  // The queued stages go first, or the next poll would carry the cancelled turn on to its reply.
  c.stages.clear();
  // With the ID gone, a late answer to the card is refused with a 409, since the respond route
  // demands an open card with a matching ID.
  c.cardID.clear();
  Enter(s, c,
        Stage{"cancelled",
              "user_cancelled",
              {Ev("session.end", {{"status", "cancelled"}, {"finishReason", "user_cancelled"}})}},
        at);
}

// The plain happy end: one reply piece, then session.end. The event's status and the stage's state
// have to agree, because clients of the feed read the one and clients of the chat the other.
Stage Done(const std::string& reply) {
  return {"success",
          "done",
          {Ev("assistant.delta", {{"delta", reply}}),
           Ev("session.end", {{"status", "success"}, {"finishReason", "done"}})}};
}

// The end of a turn whose agent stopped with an error: what a message
// that asks the agent to fail gets, so that a failed turn can be tried.
Stage Failed() {
  return {
      "failed",
      "error",
      {Ev("assistant.delta", {{"delta", "I could not finish: the agent stopped with an error."}}),
       Ev("session.end", {{"status", "failed"}, {"finishReason", "error"}})}};
}

// The turn a message starts: failed when it asks for a failure, with a
// planning suggestion when it asks for a plan, else a plain reply.
Stage TurnFor(const std::string& reply, const std::string& message, const std::string& project);

// The end of a turn that also suggests planning the work (a chat whose
// message asks for a plan): the suggestion tool's start, as the live
// stream shows it, and its end, as the event feed keeps it.
Stage SuggestingPlan(const std::string& reply, const std::string& prompt,
                     const std::string& project) {
  // Starts from the plain successful end and adds the tool call in front, so the turn still
  // finishes as "success" whether or not the user takes the suggestion up.
  Stage st = Done(reply);
  // A prompt of more than 40 bytes is cut to 37 and given "...", which keeps the shown part at 40;
  // one of exactly 40 stays whole. The cut counts bytes, so it can fall inside a multi-byte
  // character.
  json input = {{"title", "Plan: " + (prompt.size() > 40 ? prompt.substr(0, 37) + "..." : prompt)},
                {"description", "The change touches several files; plan it as tasks first."},
                {"prompt", prompt},
                {"projectId", project}};
  // What the finished call reports back: the button's label is the proposed title, and the
  // description is the user's whole prompt, ready to be used for the new plan.
  json output = {{"toolType", "suggestPlanning"},
                 {"ctaLabel", input["title"]},
                 {"description", prompt},
                 {"rationale", input["description"]}};
  // Inserted at the front so that the tool's events precede the reply and session.end stays last;
  // a client stops reading the turn at session.end and would miss anything after it. The shared
  // "call-suggest" ID ties the end of the call to its start.
  st.events.insert(st.events.begin(),
                   {Ev("tool.start", {{"id", "call-suggest"},
                                      {"internalToolName", "SuggestPlanningSession"},
                                      {"input", input}}),
                    Ev("tool.end", {{"id", "call-suggest"},
                                    {"internalToolName", "SuggestPlanningSession"},
                                    {"status", "success"},
                                    {"output", output}})});
  return st;
}

Stage TurnFor(const std::string& reply, const std::string& message, const std::string& project) {
  // The order decides for a message that fits both: "please fail the plan" fails. Both tests look
  // for a substring in any letter case, so "Planning" asks for a plan too, and so does a longer
  // word that contains "plan".
  if (ContainsFold(message, "please fail")) return Failed();
  if (ContainsFold(message, "plan")) return SuggestingPlan(reply, message, project);
  return Done(reply);
}

// Starts a turn now: running at once, `last` on the next poll.
void StartTurn(State& s, ChatRec& c, std::vector<json> first, Stage last) {
  // A new turn closes whatever card was open. cardRuleID and cardMarkdown are left alone on
  // purpose: CardStage() has already filled them for the turn being started, as its result is an
  // argument of this call.
  c.cardID.clear();
  c.cardType.clear();
  // session.start has to be the first event of the turn, before the user's message, because the
  // stream route looks for the last session.start to find where the current turn begins.
  first.insert(first.begin(), Ev("session.start", {{"agentType", c.agentType}}));
  Enter(s, c, Stage{"running", "", std::move(first)}, Now());
  // Assigned, not appended: anything left over from an earlier turn is dropped, and exactly one
  // stage is queued. Enter() above has already made the chat "running", so a client sees that
  // state at least once before `last` arrives.
  c.stages = {std::move(last)};
}

// Only creates the record, in state "pending" with no events and no stages; a poll does not move
// it until StartTurn() or Enter() is called. Empty IDs are generated, the seeds pass fixed ones.
// The returned reference stays valid while further chats are added.
ChatRec& NewChat(State& s, const std::string& id, const std::string& runId,
                 const std::string& project, const std::string& agentType, std::string title,
                 json input, const std::string& at) {
  ChatRec c;
  c.id = id.empty() ? s.OID("6660c4a1") : id;
  c.runId = runId.empty() ? s.OID("6661c4a1") : runId;
  c.projectId = project;
  c.agentType = agentType;
  // A title of more than 60 bytes keeps 57 and gets "...", so it comes to 60 again. The whole text
  // remains in the input data.
  if (title.size() > 60) title = title.substr(0, 57) + "...";
  c.title = std::move(title);
  c.modelType = "medium";
  c.inputData = std::move(input);
  c.createdAt = c.updatedAt = at;
  c.state = "pending";
  // The record is complete before it is moved into the deque, and from here on `c` is empty; what
  // follows has to use the element at the back.
  s.chats.push_back(std::move(c));
  return s.chats.back();
}

// A chat of an agent the platform starts itself (builds, scans, fixes,
// syncs): running now, done with `reply` on its next poll.
ChatRec& WorkChat(State& s, const std::string& project, const std::string& agentType,
                  const std::string& title, json input, const std::string& reply) {
  // Running with nothing but a session.start in its feed. Whoever owns the work (a scan, a sync, a
  // fix) calls Finish() on this chat when the work ends, which does nothing if polls of the chat
  // have already brought it there.
  ChatRec& c = NewChat(s, "", "", project, agentType, title, std::move(input), Now());
  StartTurn(s, c, {}, Done(reply));
  return c;
}

// The quoted part is cut at 48 bytes: a longer message keeps 45 and "...". The reply is built
// before the turn starts and stored in its last stage, so it speaks of the message that began the
// turn.
std::string Reply(const ChatRec& c, const std::string& message) {
  std::string project = ProjectName(c.projectId);
  std::string about = message.size() > 48 ? message.substr(0, 45) + "..." : message;
  return "I looked into \"" + about + "\" in " + (project.empty() ? "your code" : project) +
         ": the work is done and the details are in the changes above.";
}

// The `user` event of a message sent to the chat; its ID is the chat's and
// the event's place in it.
std::vector<json> UserMessage(const ChatRec& c, const std::string& text) {
  // Returned as a one-element list, so it can be passed to StartTurn() as the turn's first events;
  // code that records the message alone takes element 0. For a chat without events the ID ends in
  // "-msg-1".
  return {Ev("user",
             {{"id", c.id + "-msg-" + std::to_string(c.events.size() + 1)}, {"message", text}})};
}

// ---- plans and tasks

json TaskAffordancesJSON(const json& t, bool building) {
  // Computed from the task and the plan's `building` flag each time a task is sent. A pending
  // agent task of an idle plan can be started, edited and marked complete; once the build runs it
  // can no longer be started alone, and once its own agent runs it can only be stopped.
  std::string a = t["agentStatus"], ts = t["taskStatus"];
  // Work meant for a person ("user" tasks) has no agent, so neither start nor stop is offered for
  // it, while marking it as complete is.
  bool agent = t["taskType"] == "agent";
  bool running = a == "running" || a == "queued";
  // Publishing and pull requests need finished work. A pull request is offered once: as soon as
  // pullRequestStatus is set, canCreatePullRequest gives way to canViewPullRequest.
  bool done = a == "agent_done" || a == "ready_for_review";
  return {{"canFocus", true},
          {"canStart", agent && a == "pending" && !building},
          {"canForceStart", agent && !running && !building},
          {"canStop", agent && running},
          {"canEdit", !running},
          {"canMarkAsComplete", ts == "todo" && !running},
          {"canCreatePullRequest", done && t["pullRequestStatus"].is_null()},
          {"canViewPullRequest", !t["pullRequestStatus"].is_null()},
          {"canPublish", done},
          {"canRetry", a == "failed" && !building},
          {"canForceRetry", (a == "failed" || a == "stopped") && !building},
          {"canResume", a == "stopped" && !building},
          {"canRespond", false}};
}

json TaskJSON(const PlanRec& p, const json& t) {
  // A copy is extended, so the affordances are sent but not stored in the task; a stored set would
  // go stale with the next change of status or of the build.
  json out = t;
  out["affordances"] = TaskAffordancesJSON(t, p.building);
  return out;
}

bool AnyTask(const PlanRec& p, std::initializer_list<const char*> statuses) {
  return std::any_of(p.tasks.begin(), p.tasks.end(), [&](const json& t) {
    // Tasks for a person are skipped. They stay "pending" through a build, so counting them would
    // make a fully built plan look as if it still had work to start.
    if (t["taskType"] != "agent") return false;
    for (const char* s : statuses) {
      if (t["agentStatus"] == s) return true;
    }
    return false;
  });
}

json PlanAffordances(const PlanRec& p) {
  bool idle = !p.building;
  // True while no agent task has left "pending", that is, before the first build. After a build
  // was stopped, some task is "stopped" or "agent_done", so canBuild turns false and canResume or
  // the retries take over.
  bool fresh = !p.tasks.empty() && !AnyTask(p, {"agent_done", "ready_for_review", "failed",
                                                "stopped", "running", "queued"});
  return {{"buildPlan",
           {{"canBuild", idle && fresh},
            {"canStop", p.building},
            {"canRetry", idle && AnyTask(p, {"failed"})},
            {"canForceRetry", idle && AnyTask(p, {"failed", "stopped"})},
            {"canResume", idle && AnyTask(p, {"stopped", "failed"})}}}};
}

// The form the list and the single read of a plan send: the stored core plus the tasks and what
// can be done next, both worked out now. It has to be taken before AdvancePlan() to show the state
// the reader is polling for.
json FullPlanJSON(const PlanRec& p) {
  json out = p.core;
  json tasks = json::array();
  for (const json& t : p.tasks) tasks.push_back(TaskJSON(p, t));
  out["tasks"] = tasks;
  out["affordances"] = PlanAffordances(p);
  return out;
}

// The short form, answered when a plan is created or renamed: no tasks, no affordances and no
// changeset members. It works on a copy, so the plan keeps its changeset.
json PlanJSON(const PlanRec& p) {
  json out = p.core;
  out.erase("changesetId");
  out.erase("changesetSha");
  return out;
}

// Reads the ID, project and creation time from the plan's core, so these must be set before tasks
// are written. It only builds the document; the caller adds it to the plan. "agentStatus" and
// "status" start equal and are kept so by SetAgentStatus().
json NewTask(State& s, const PlanRec& p, std::string name, std::string description, int position,
             const char* type = "agent") {
  std::string at = p.core["createdAt"];
  return {{"id", s.OID("6671d5b2")},
          {"name", std::move(name)},
          {"taskType", type},
          {"prompt", description},
          {"description", description},
          {"taskStatus", "todo"},
          {"agentStatus", "pending"},
          {"status", "pending"},
          {"errorCode", nullptr},
          {"errorMessage", nullptr},
          {"lastRunId", nullptr},
          {"lastChatId", nullptr},
          {"changesetId", nullptr},
          {"changesetSha", nullptr},
          {"changesetReviewUrl", nullptr},
          {"pullRequestStatus", nullptr},
          {"projectId", p.core["projectId"]},
          {"revuzId", p.core["id"]},
          {"userId", kUserID},
          {"parentId", nullptr},
          {"size", 3},
          {"position", position},
          {"createdAt", at},
          {"updatedAt", at}};
}

void SetAgentStatus(json& t, const std::string& status, const std::string& at) {
  // The two members mirror each other and must change together; callers go through here for that
  // reason. Finishing also ticks the task off, while a move back to "running" or "queued" leaves
  // taskStatus as it was.
  t["agentStatus"] = status;
  t["status"] = status;
  t["updatedAt"] = at;
  if (status == "agent_done") t["taskStatus"] = "complete";
}

PlanRec* FindPlan(State& s, const std::string& id) {
  return FindIf(s.plans, [&](const PlanRec& p) { return p.core["id"] == id; });
}

// The plan's planning tree: one epic with a task item per task, in order.
json PlanningJSON(const PlanRec& p) {
  json roots = json::array();
  // A plan without tasks has no epic either: the tree is empty and the plan is reported
  // incomplete, whether planning is still going on or was not asked for.
  if (p.tasks.empty()) return {{"roots", roots}, {"planStatus", "incomplete"}};
  json children = json::array();
  // The epic holds ID 1, so tasks count from 2, and position is the ID minus 2. The second task
  // thus has ID 3, position 1 and dependsOn [2], the task before it; the first depends on nothing.
  // This chain states the order in which a build takes the tasks.
  int id = 2;
  for (const json& t : p.tasks) {
    json item = {{"id", id},
                 {"parentId", 1},
                 {"level", "task"},
                 {"name", t["name"]},
                 {"description", t["description"]},
                 {"frozen", t["agentStatus"] != "pending"},
                 {"taskRef", t["id"]},
                 {"dependsOn", id > 2 ? json::array({id - 1}) : json::array()},
                 {"humanRequired", t["taskType"] == "user"},
                 {"prompt", t["prompt"]},
                 {"position", id - 2}};
    children.push_back(item);
    ++id;
  }
  roots.push_back({{"id", 1},
                   {"parentId", nullptr},
                   {"level", "epic"},
                   {"name", p.core["name"]},
                   {"description", p.core["planningPrompt"]},
                   {"children", children}});
  // Tasks alone do not make the plan complete: as long as a planning chat is attached, the status
  // stays "incomplete".
  return {{"roots", roots}, {"planStatus", p.planningChat.empty() ? "complete" : "incomplete"}};
}

// The tasks the planning agent writes for a prompt.
void WritePlanTasks(State& s, PlanRec& p) {
  // The three tasks match the agent's closing words, "The plan has 3 tasks.", in the route that
  // creates plans; change both together. The middle one carries the user's own prompt, the outer
  // two are fixed.
  p.tasks.push_back(NewTask(s, p, "Survey the code paths involved",
                            "Read the code the request touches and note where it must change.", 0));
  p.tasks.push_back(NewTask(s, p, "Make the change", p.core["planningPrompt"], 1));
  p.tasks.push_back(NewTask(s, p, "Add tests and a benchmark",
                            "Cover the change with unit tests and measure it.", 2));
}

ChatRec* CodingChat(State& s, PlanRec& p) {
  // For a plan that was not built yet the member is null, Text() gives "", and no chat has an
  // empty ID, so the result is null. The callers test for that.
  return FindChat(s, Text(p.core, "lastCodingChatId"));
}

// One read of a plan moves it on: planning takes its agent's next step
// (and finishes when the agent has, which waits while it asks a question),
// a build finishes its running task and starts the next one. False when
// nothing moved.
bool AdvancePlan(State& s, PlanRec& p) {
  std::string at = Now();
  // Counted on each call, also on one that moves nothing, and whether it comes from a read or from
  // Tick(). Tick() compares this count with the steps of time since `mark`, so a reader who polls
  // faster than the pace is not pushed ahead twice.
  ++p.steps;
  if (!p.planningChat.empty()) {
    ChatRec* c = FindChat(s, p.planningChat);
    if (c && !Terminal(c->state)) {
      // No stages and not terminal means the agent's question is open. The plan stays put, and the
      // false result tells Tick() to stop looping over it; a response in the chat starts a new
      // turn, and the next call goes on from there.
      if (c->stages.empty()) return false;  // waits for an answer
      Advance(s, *c);
      // If the step just taken ended the agent's turn, the code falls through and writes the tasks
      // in the same call, so there is no read in which the agent is done but the plan still lacks
      // its tasks.
      if (!Terminal(c->state)) return true;
    }
    // An empty planningChat is the sign that planning is over, for this function, for Tick() and
    // for planStatus. A plan that already has tasks keeps them.
    p.planningChat.clear();
    if (p.tasks.empty()) WritePlanTasks(s, p);
    p.core["updatedAt"] = at;
    return true;
  }
  if (!p.building) return false;
  ChatRec* chat = CodingChat(s, p);
  // At most one task runs at a time, so the search ends at the first. The task takes over the
  // plan's changeset, since the whole build lands in that one.
  for (json& t : p.tasks) {
    if (t["agentStatus"] == "running") {
      SetAgentStatus(t, "agent_done", at);
      t["changesetId"] = p.core["changesetId"];
      t["changesetSha"] = p.core["changesetSha"];
      break;
    }
  }
  // Takes the first task in plan order that is queued or still pending. With three agent tasks the
  // start sets the first running, reads one and two each finish a task and start the next, and
  // read three finishes the last and ends the build. A read is answered before its step, so the
  // fourth shows "completed".
  json* next = nullptr;
  for (json& t : p.tasks) {
    if (t["taskType"] == "agent" &&
        (t["agentStatus"] == "queued" || t["agentStatus"] == "pending")) {
      next = &t;
      break;
    }
  }
  // The chat's IDs are written into each task as it starts, so that a client can open the chat a
  // task was built in.
  if (next) {
    SetAgentStatus(*next, "running", at);
    if (chat) {
      (*next)["lastChatId"] = chat->id;
      (*next)["lastRunId"] = chat->runId;
    }
  } else {
    // Nothing left to start ends the build. The chat is finished here as well, so that it does not
    // go on showing "running" when nobody has polled it.
    p.building = false;
    p.core["status"] = AnyTask(p, {"failed"}) ? "failed" : "completed";
    if (chat) Finish(s, *chat);
  }
  p.core["updatedAt"] = at;
  return true;
}

// Starts (or resumes) a build: `from` are the agent statuses that run again.
// The chat a build of `p` runs in, created at `at`, and the plan's members
// that point to it.
ChatRec& NewBuildChat(State& s, PlanRec& p, const std::string& at) {
  // The chat's input takes the plan's changesetId, so that has to be set before this is called, as
  // StartBuild() and the seeds do. The chat is left "pending"; the caller brings it to "running",
  // now for a real build or at a past time for a seeded one.
  std::string project = p.core["projectId"];
  ChatRec& c = NewChat(s, "", "", project, "revuz_coder", "Build: " + Text(p.core, "name"),
                       {{"task_type", "revuz_coder"},
                        {"user_prompt", "Build the plan's tasks in order."},
                        {"revuz_id", p.core["id"]},
                        {"project_id", project},
                        {"changeset_id", p.core["changesetId"]}},
                       at);
  p.core["lastCodingChatId"] = c.id;
  p.core["lastCodingAgentRunId"] = c.runId;
  p.core["lastAgentRunId"] = c.runId;
  return c;
}

ChatRec& StartBuild(State& s, PlanRec& p, std::initializer_list<const char*> from) {
  std::string at = Now();
  // Made once per plan: a resumed build finds the changeset of the first one and goes on in it, so
  // the tasks finished before the stop and those after it share the same changeset.
  if (!Has(p.core, "changesetId")) {
    p.core["changesetId"] = s.OID("6650c3d4");
    p.core["changesetSha"] = "9d4c2b1a0f8e7d6c5b4a39281706f5e4d3c2b1a0";
    // The build's work lands in a changeset of the code-project service.
    if (s.world->createChangeset) {
      // The call goes into the projects area while this area's lock is held, which is the allowed
      // direction. The IDs assigned above are replaced by the ones of the real changeset; they
      // remain when the projects area has not installed the callback.
      auto made =
          s.world->createChangeset(p.core["projectId"], "Build: " + Text(p.core, "name"),
                                   {{"PLAN.md", "# " + Text(p.core, "name") + "\n\n" +
                                                    Text(p.core, "planningPrompt") + "\n"}});
      p.core["changesetId"] = made.first;
      p.core["changesetSha"] = made.second;
    }
  }
  ChatRec& c = NewBuildChat(s, p, at);
  StartTurn(s, c, {}, Done("Every task of the plan is built."));
  // `from` names the agent statuses that take part: "pending" for a first start, also "stopped"
  // and "failed" for a resume. The first match in plan order runs at once, the others are queued
  // behind it, and finished tasks are not touched. For [agent_done, stopped, pending] a resume
  // gives [agent_done, running, queued].
  bool first = true;
  for (json& t : p.tasks) {
    if (t["taskType"] != "agent") continue;
    bool again = std::any_of(from.begin(), from.end(),
                             [&](const char* st) { return t["agentStatus"] == st; });
    if (!again) continue;
    SetAgentStatus(t, first ? "running" : "queued", at);
    if (first) {
      t["lastChatId"] = c.id;
      t["lastRunId"] = c.runId;
    }
    first = false;
  }
  // Flag, mark and step count belong together. With the count of an earlier build left in place,
  // Tick() would see more steps made than time allows and hold the new build back.
  p.building = true;
  p.mark = Pace::Mark();
  p.steps = 0;
  p.core["status"] = "in_progress";
  p.core["updatedAt"] = at;
  return c;
}

// Takes the first six words, joined by single spaces, drops trailing dots and commas and raises
// the first letter: "add a benchmark for the lexer, please." becomes "Add a benchmark for the
// lexer". A prompt without words gives an empty title.
std::string TitleOf(const std::string& prompt) {
  std::string title;
  int words = 0;
  for (size_t i = 0; i < prompt.size() && words < 6;) {
    size_t j = prompt.find_first_of(" \n\t", i);
    if (j == std::string::npos) j = prompt.size();
    // Runs of blanks give an empty stretch with j equal to i, which is skipped and not counted as
    // a word. After the last word j is the size, so i steps past the end and the loop stops.
    if (j > i) {
      title += (title.empty() ? "" : " ") + prompt.substr(i, j - i);
      ++words;
    }
    i = j + 1;
  }
  while (!title.empty() && (title.back() == '.' || title.back() == ',')) title.pop_back();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // byte of a UTF-8 character can be where char is signed.
  if (!title.empty())
    title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
  return title;
}

std::string PlanMarkdown(const PlanRec& p) {
  // Writes the plan as a checklist: name as the heading, the prompt, then a line per task. The box
  // is ticked by taskStatus, not agentStatus, so a task that the user marked complete by hand
  // counts as done too.
  std::string md =
      "# " + Text(p.core, "name") + "\n\n" + Text(p.core, "planningPrompt") + "\n\n## Tasks\n\n";
  for (const json& t : p.tasks) {
    bool done = t["taskStatus"] == "complete";
    md += std::string("- [") + (done ? "x" : " ") + "] " + t["name"].get<std::string>() + "\n";
    std::string d = Text(t, "description");
    if (!d.empty()) md += "  " + d + "\n";
  }
  return md;
}

// ---- maintenance

const std::vector<std::string> kLanes = {"untriaged", "triaged", "in_progress", "done"};

// Works from three separate facts: the fix (fixStatus), the triage verdict (validity) and whether
// the issue is archived (status "closed"). A running fix blocks most actions, and archiving blocks
// fixes. The fix routes ask this same function before they start anything, so what is offered and
// what is accepted agree.
json IssueAffordances(const json& i) {
  std::string fix = i["fixStatus"], status = i["status"], validity = i["validity"];
  bool fixing = fix == "in_progress";
  bool archived = status == "closed";
  // "Not set" is not enough for a first fix: an issue that was moved to done by hand has no fix on
  // record but needs none either.
  bool fresh = fix == "not_set" && i["lane"] != "done";
  bool retry = fix == "failed" || fix == "cancelled";
  return {{"canFix", !fixing && !archived && fresh},
          {"canFixAgain", !fixing && !archived && fix == "done"},
          {"canRetryFix", !fixing && !archived && retry},
          {"canFixInDiscovery", !fixing && !archived && (fresh || retry)},
          {"canPlanFix", !fixing && !archived && fresh},
          {"canConfirm", !archived && validity != "true_positive"},
          {"canMarkFalsePositive", !fixing && validity != "false_positive"},
          {"canResetTriage", !fixing && validity != "not_set"},
          {"canArchive", !fixing && !archived},
          {"canUnarchive", archived},
          {"canResync", i["syncStatus"] == "outdated"},
          {"canEditSeverity", !archived},
          {"canEditComplexity", !archived}};
}

// Why the issue may not move to `lane` now, by a move from `source`; empty
// when it may. An issue with a changeset goes to done when its fix reports
// back: a local fix reports as the local agent, a person's drag is refused.
std::string MoveRefusal(const json& i, const std::string& lane, const std::string& source) {
  // The tests go from the strictest to the mildest. A running fix blocks every move, a finished
  // one holds the issue in done, and last, an issue with a changeset may reach done only by a
  // report with source "local_agent". The text is shown to the user as the 409's detail, so it
  // says what to do instead.
  std::string display = i["displayId"];
  if (i["fixStatus"] == "in_progress") {
    return display + " is being fixed; wait for the fix to finish or cancel it";
  }
  if (i["lane"] == "done" && i["fixStatus"] == "done") {
    return display + " was fixed by Corvane; reopen it with a new fix instead";
  }
  if (lane == "done" && !i["changesetId"].is_null() && source != "local_agent") {
    return display + " has a changeset; its fix moves it to done when it reports back";
  }
  return "";
}

json IssueJSON(const json& i) {
  // Both members are worked out for the answer and left out of the stored document, because each
  // change of lane, fix or status would make a stored copy stale.
  json out = i;
  json allowed = json::array();
  // A lane is offered when some move may take the issue there, the fix's
  // own report included.
  for (const std::string& lane : kLanes) {
    // Asks with the source "local_agent", the most permissive one, so a lane can be listed that a
    // manual move is then refused. A new issue without a changeset gets ["triaged", "in_progress",
    // "done"], in the order of kLanes.
    if (lane != i["lane"] && MoveRefusal(i, lane, "local_agent").empty()) allowed.push_back(lane);
  }
  out["allowedTransitions"] = allowed;
  out["affordances"] = IssueAffordances(i);
  return out;
}

IssueRec* FindIssue(State& s, const std::string& id) {
  return FindIf(s.issues, [&](const IssueRec& i) { return i.doc["id"] == id; });
}

json NewIssue(State& s, const std::string& id, const std::string& project, const json& rule,
              const std::string& scan, const std::string& name, const std::string& severity,
              const std::string& file, int line, const std::string& description,
              const std::string& at) {
  // Raised on each call, so building a document uses up a number even if it is not stored. The
  // seeds depend on the order of the calls: the fourth one for fastjson is the issue that has to
  // be ISS-4.
  int n = ++s.issueNumbers[project];
  return {{"id", id.empty() ? s.UUID("5c9d2e1b") : id},
          {"displayId", "ISS-" + std::to_string(n)},
          {"ruleId", rule["id"]},
          {"scanId", scan},
          {"projectId", project},
          {"name", name},
          {"severity", severity},
          {"sizeOfFix", "small"},
          {"complexityOfFix", severity == "high" ? "medium" : "small"},
          {"confidence", 0.86},
          {"filePath", file},
          {"lineStart", line},
          {"lineEnd", line + 12},
          {"commitSha", StartingCommit(*s.world, project)},
          {"description", description},
          {"status", "open"},
          {"validity", "not_set"},
          {"fixStatus", "not_set"},
          {"lane", "untriaged"},
          {"doneSource", nullptr},
          {"recommendedFixRoute", "platform"},
          {"fixRouteReason", "A local change in one file."},
          {"prStatus", nullptr},
          {"prUrl", nullptr},
          {"changesetId", nullptr},
          {"fixChatId", nullptr},
          {"syncStatus", "current"},
          {"outdatedReason", nullptr},
          {"createdAt", at},
          {"updatedAt", at}};
}

// Makes the move without asking MoveRefusal(): that check is for requests of users, while fixes,
// scans and seeds move issues by their own right. A move to the lane the issue is in leaves no
// trace, neither a transition nor a new updatedAt.
void Move(State& s, json& issue, const std::string& lane, const std::string& source,
          const std::string& at) {
  if (issue["lane"] == lane) return;
  // Recorded before the lane is overwritten, since fromLane is read from the issue. The list is
  // created by the first move, so an issue that was not moved has none.
  s.transitions[issue["id"].get<std::string>()].push_back({{"id", s.UUID("7d0e2f1a")},
                                                           {"fromLane", issue["lane"]},
                                                           {"toLane", lane},
                                                           {"source", source},
                                                           {"createdAt", at}});
  issue["lane"] = lane;
  issue["updatedAt"] = at;
}

json NewFixRun(State& s, const json& issue, const std::string& kind, const std::string& at) {
  // Earlier attempts at the same issue are switched off first, so that an issue has one active run
  // at most and ActiveFixRun() cannot find an outdated one.
  for (json& r : s.fixRuns) {
    if (r["issueId"] == issue["id"]) r["isActive"] = false;
  }
  int n = ++s.fixNumbers[issue["projectId"].get<std::string>()];
  json run = {{"id", s.UUID("9a2b4c3d")},
              {"displayId", "FIX-" + std::to_string(n)},
              {"issueId", issue["id"]},
              {"fixStatus", "in_progress"},
              {"kind", kind},
              {"isActive", true},
              {"changesetId", nullptr},
              {"chatId", nullptr},
              {"discoveryRunId", nullptr},
              {"createdAt", at},
              {"updatedAt", at}};
  // The stored run and the returned one are separate copies. A caller that wants to link a chat or
  // a discovery run to it has to change s.fixRuns.back(), not the return value.
  s.fixRuns.push_back(run);
  return run;
}

json* ActiveFixRun(State& s, const json& issue) {
  return FindIf(s.fixRuns, [&](const json& r) {
    return r["issueId"] == issue["id"] && r["isActive"] == true;
  });
}

// A read of an issue whose platform fix runs (or the time since it
// started) moves it on: done on the second step, with the agent's version
// in a changeset of the code-project service.
void AdvanceFix(State& s, IssueRec& i, bool read = true) {
  // Called on each read of an issue and on each tick, so the common case, no fix under way, leaves
  // at once.
  if (i.doc["fixStatus"] != "in_progress") return;
  json* run = ActiveFixRun(s, i.doc);
  // Only platform fixes finish by being read. A "local_agent" run ends when the agent reports a
  // transition, and a "discovery" run when the discovery area calls discoveryRunEnded().
  if (!run || (*run)["kind"] != "platform") return;
  if (read) ++i.fixReads;
  // Reads and time are not added up; the further of the two counts. The first read gives max(1, 0
  // + 1) = 1 and leaves, the second gives 2 and goes on; without a read, one elapsed step gives 0
  // + 1 + ... = 2 as well. An untimed pace contributes 0 steps, so there only reads count.
  if (std::max(i.fixReads, s.world->pace.Steps(i.fixMark) + 1) < 2) return;
  std::string at = Now();
  std::string changeset = s.OID("6650c3d4");
  // The real changeset comes from the projects area, which may be called with this area's lock
  // held. The generated ID stands in when that callback is not installed.
  if (s.world->createChangeset) {
    std::string file = Text(i.doc, "filePath").empty() ? "FIX.md" : Text(i.doc, "filePath");
    changeset = s.world
                    ->createChangeset(i.doc["projectId"], "Fix " + Text(i.doc, "displayId"),
                                      {{file, "/* fixed: " + Text(i.doc, "title") + " */\n"}})
                    .first;
  }
  // The issue and its run are brought to the same end, since clients read either. The changeset is
  // set together with "done", so the issue now falls under the rules MoveRefusal() has for fixed
  // work.
  i.doc["fixStatus"] = "done";
  i.doc["changesetId"] = changeset;
  i.doc["doneSource"] = "fix";
  Move(s, i.doc, "done", "fix", at);
  (*run)["fixStatus"] = "done";
  (*run)["changesetId"] = changeset;
  (*run)["updatedAt"] = at;
  // The fix's agent had its own chat, which would otherwise stay "running" until someone polled
  // it. Text() gives "" for a null fixChatId, and no chat is found then.
  if (ChatRec* c = FindChat(s, Text(i.doc, "fixChatId"))) Finish(s, *c);
}

json* FindRule(State& s, const std::string& project, const std::string& id) {
  // The rule must belong to the project of the path, so a rule's ID under another project's path
  // gives the same 404 as an unknown one.
  return FindIf(s.rules, [&](const json& r) { return r["id"] == id && r["projectId"] == project; });
}

std::string RuleName(const std::string& markdown) {
  // Finds the first level-one heading, at the start or after a line break. For "# A\n\nb" the
  // start is 0, the name begins at 2 and ends at the break, giving "A". "## A" does not count,
  // because "# " has to begin the line. Without a heading the result is empty, which the callers
  // treat as "no name".
  size_t at = markdown.rfind("# ", 0) == 0 ? 0 : markdown.find("\n# ");
  if (at == std::string::npos) return "";
  at = markdown.find("# ", at) + 2;
  size_t end = markdown.find('\n', at);
  return markdown.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

json& NewRule(State& s, const std::string& id, const std::string& project,
              const std::string& markdown, const std::string& name, const std::string& at,
              bool isNew) {
  // Returns the stored rule by reference, so a caller can still adjust it, as the seeds do for the
  // draft. An explicit name wins over the heading. The "isNew" flag is the caller's: true for
  // rules added by request.
  int n = ++s.ruleNumbers[project];
  s.rules.push_back({{"id", id.empty() ? s.UUID("2b7e1c0a") : id},
                     {"projectId", project},
                     {"displayId", "RUL-" + std::to_string(n)},
                     {"name", name.empty() ? RuleName(markdown) : name},
                     {"markdown", markdown},
                     {"metadata", {{"isNew", isNew}, {"isDraft", false}}},
                     {"createdAt", at},
                     {"updatedAt", at}});
  return s.rules.back();
}

std::string RuleMarkdown(const std::string& name, const std::string& body) {
  // Puts the name into a level-one heading, the form RuleName() reads back, so a rule made from
  // this text gets the same name again.
  return "# " + name + "\n\n" + body + "\n";
}

json DefaultRules() {
  // Builds the markdown from the name and description, so the three cannot drift apart. The IDs
  // belong to this catalogue only: an imported rule gets an ID of its own, and the import tells by
  // the name whether a project already has it.
  auto rule = [](const char* id, const char* name, const char* description, const char* category,
                 json tags) {
    return json{{"id", id},
                {"name", name},
                {"description", description},
                {"category", category},
                {"tags", std::move(tags)},
                {"markdown", RuleMarkdown(name, description)}};
  };
  return json::array({
      rule("d3f40000-1a2b-4c3d-8e4f-000000000001", "No unchecked buffer reads",
           "Every read from a buffer is bounded by its length.", "memory-safety",
           {"c", "cpp", "security"}),
      rule("d3f40000-1a2b-4c3d-8e4f-000000000002", "Close what you open",
           "Files, sockets and handles are closed on every path, errors included.", "resources",
           {"reliability"}),
      rule("d3f40000-1a2b-4c3d-8e4f-000000000003", "No allocation in hot loops",
           "Loops on the hot path reuse their buffers instead of allocating.", "performance",
           {"performance"}),
  });
}

json* FindProfile(State& s, const std::string& id) {
  return FindDoc(s.profiles, id);
}

constexpr const char* kMasked = "****";

// Credentials as the service keeps them for reading back: every secret masked.
json MaskedCredentials(const json& creds) {
  // Done before storing, so the profile does not hold the secret at all and no later answer can
  // contain it. Members outside this list, such as "type", are kept as sent; a new credential kind
  // with another secret member has to be added here.
  json out = creds.is_object() ? creds : json::object();
  for (const char* k : {"api_key", "access_key", "secret_key", "service_account_json"}) {
    if (out.contains(k)) out[k] = kMasked;
  }
  return out;
}

json ProfileJSON(State& s, const json& p) {
  json out = p;
  // "_credentials" is internal and has to be removed in this copy; the single read of a profile
  // adds it back under its public name. The model count is taken from the registered models each
  // time, so adding or deleting a model needs no bookkeeping in the profile.
  out.erase("_credentials");
  out["modelCount"] = std::count_if(s.models.begin(), s.models.end(),
                                    [&](const json& m) { return m["profile"]["id"] == p["id"]; });
  return out;
}

json Providers() {
  // Each entry states two rules that creating a profile enforces: which credential types are taken
  // and whether a base URL must be given. A gateway takes "api_key" or "none" and needs the URL;
  // anthropic takes "api_key" and does not.
  auto provider = [](const char* id, const char* name, json types, bool baseURL,
                     const char* catalog) {
    return json{{"id", id},
                {"name", name},
                {"supportedCredentialTypes", std::move(types)},
                {"requiresBaseUrl", baseURL},
                {"modelCatalogType", catalog},
                {"adminConfigurable", true}};
  };
  // The providers the help's examples connect (anthropic, bedrock, ollama)
  // are among them.
  return json::array({
      provider("gateway", "Model gateway", {"api_key", "none"}, true, "remote"),
      provider("azure", "Azure model hosting", {"azure_api_key"}, true, "static"),
      provider("anthropic", "Anthropic", {"api_key"}, false, "static"),
      provider("openai", "OpenAI", {"api_key"}, false, "static"),
      provider("bedrock", "AWS Bedrock", {"aws_iam", "aws_api_key"}, false, "static"),
      provider("gcp", "Google Cloud models", {"gcp"}, false, "static"),
      provider("ollama", "Ollama", {"none"}, true, "remote"),
      provider("local", "Local runner", {"none"}, true, "remote"),
  });
}

json Catalog(const std::string& provider) {
  // Costs are texts, not numbers, so that a price such as "0.0000001" reaches the client exactly
  // as written and does not turn into "1e-07".
  auto model = [&](const char* id, const char* name, int in, int out, json inCost, json outCost) {
    return json{{"modelId", id},
                {"displayName", name},
                {"provider", provider},
                {"maxInputTokens", in},
                {"maxOutputTokens", out},
                {"inputCostPerToken", inCost},
                {"outputCostPerToken", outCost},
                {"cacheReadInputTokenCost", nullptr},
                {"cacheCreationInputTokenCost", nullptr}};
  };
  // Providers that run models on the user's own machine get the two free models; any other name,
  // known or not, gets the four hosted ones. SeedModels() indexes the hosted list from 0 to 3, so
  // it must not become shorter.
  if (provider == "local" || provider == "ollama") {
    return json::array({model("tarn-8b", "Tarn 8B", 32768, 8192, "0", "0"),
                        model("tarn-32b", "Tarn 32B", 65536, 8192, "0", "0")});
  }
  return json::array({
      model("atlas-pro-2", "Atlas Pro 2", 200000, 32000, "0.000003", "0.000015"),
      model("atlas-mini-2", "Atlas Mini 2", 200000, 16000, "0.0000008", "0.000004"),
      model("atlas-nano-2", "Atlas Nano 2", 128000, 8000, "0.0000001", "0.0000004"),
      model("quill-coder-1", "Quill Coder 1", 256000, 32000, "0.000002", "0.00001"),
  });
}

// A cost sent as a number or a text, kept as the text the service answers.
json CostText(const json& v) {
  // A text is passed through unchecked. Anything that is neither text nor number, null included,
  // becomes null, which means "no cost known".
  if (v.is_string()) return v;
  if (v.is_number()) return v.dump();
  return nullptr;
}

// `entry` may be a catalogue entry or the body of a request; both use the same member names. It
// must hold "modelId" and "displayName", which are read without a default; the rest may be missing
// and becomes null.
json NewModel(const std::string& id, const json& profile, const json& entry) {
  bool local = profile["provider"] == "local";
  std::string modelId = entry["modelId"];
  // Without a baseModelId the last dash and what follows are cut off: "atlas-pro-2" gives
  // "atlas-pro" and "tarn-8b" gives "tarn". An ID without a dash is used whole.
  std::string base = modelId.substr(
      0, modelId.rfind('-') == std::string::npos ? modelId.size() : modelId.rfind('-'));
  // The profile's ID, name and provider are copied into the model, so listing models needs no
  // lookup. The price is that renaming a profile has to update its models, which the profile's
  // PATCH route does. "needsCostConfiguration" depends on the input cost alone.
  return {
      {"id", id},
      {"modelId", modelId},
      {"baseModelId", Text(entry, "baseModelId").empty() ? base : Text(entry, "baseModelId")},
      {"displayName", entry["displayName"]},
      {"profile",
       {{"id", profile["id"]}, {"name", profile["name"]}, {"provider", profile["provider"]}}},
      {"maxInputTokens", entry.value("maxInputTokens", json(nullptr))},
      {"maxOutputTokens", entry.value("maxOutputTokens", json(nullptr))},
      {"inputCostPerToken", CostText(entry.value("inputCostPerToken", json(nullptr)))},
      {"outputCostPerToken", CostText(entry.value("outputCostPerToken", json(nullptr)))},
      {"cacheReadInputTokenCost", CostText(entry.value("cacheReadInputTokenCost", json(nullptr)))},
      {"cacheCreationInputTokenCost",
       CostText(entry.value("cacheCreationInputTokenCost", json(nullptr)))},
      {"defaultReasoningEffort", entry.value("defaultReasoningEffort", json(nullptr))},
      {"capabilities",
       {{"supportsForcedToolUse", !local},
        {"reasonsNatively", !local},
        {"supportsResponseSchema", true}}},
      {"metadata",
       {{"needsCostConfiguration", entry.value("inputCostPerToken", json(nullptr)).is_null()}}}};
}

// ---- the seeded data set

void SeedChats(State& s) {
  // A maintenance chat that proposes an edit of RUL-1 on its next poll.
  {
    std::string prompt =
        "Tighten the rule about unchecked buffer reads so it also covers the lexer.";
    std::string at = "2026-03-04T14:20:00Z";
    // The seeds follow one pattern: create the chat at a past time, enter a "running" stage that
    // gives it a history, then queue what the next poll should reveal. The stage sets the clock to
    // now, so the pending step is not overdue from the start.
    ChatRec& c = NewChat(s, kChatAwaitingID, kChatAwaitingRunID, kProjectFastjson, "maintain",
                         "Tighten the buffer-read rule",
                         {{"task_type", "maintain"},
                          {"user_prompt", prompt},
                          {"project_id", kProjectFastjson},
                          {"auto_approve", false},
                          {"version", 1}},
                         at);
    Enter(s, c,
          Stage{"running",
                "",
                {UserMessage(c, prompt)[0], Ev("session.start", {{"agentType", "maintain"}}),
                 Ev("tool.start", {{"id", "call-1"},
                                   {"internalToolName", "read_rule"},
                                   {"input", {{"ruleId", kRuleBufferReadsID}}}}),
                 Ev("tool.end", {{"id", "call-1"},
                                 {"internalToolName", "read_rule"},
                                 {"status", "success"},
                                 {"output", {{"value", "RUL-1 No unchecked buffer reads"}}}})}},
          After(at, 5));
    // The proposed edit is written out in both versions because the card shows them side by side.
    // The original has to equal the text that SeedMaintenance() gives RUL-1, or the card would
    // show a difference that the edit does not make.
    std::string original = RuleMarkdown("No unchecked buffer reads",
                                        "Every read from a buffer is bounded by its length.");
    std::string modified = RuleMarkdown(
        "No unchecked buffer reads",
        "Every read from a buffer is bounded by its length, including the look-ahead reads of "
        "the lexer in src/tokenizer.c.");
    // What approving the card will do is kept beside the chat, not read back from the card's
    // event. The respond route writes cardMarkdown into the rule named by cardRuleID.
    c.cardRuleID = kRuleBufferReadsID;
    c.cardMarkdown = modified;
    // Queued, so the card is not open yet: until the first poll an answer is refused because the
    // chat is still running. AddEvent() takes the card's ID and kind from the interrupt.start
    // event when this stage is entered.
    c.stages.push_back(
        Stage{"awaiting_input",
              "interrupt_pending",
              {Ev("assistant.delta",
                  {{"delta",
                    "I suggest widening RUL-1 so that it covers the lexer's look-ahead reads."}}),
               Ev("interrupt.start", {{"id", "int-6660c4a1-0001"},
                                      {"data",
                                       {{"interruptType", "editRule"},
                                        {"originalMarkdown", original},
                                        {"modifiedMarkdown", modified}}}}),
               Ev("session.end",
                  {{"status", "awaiting_input"}, {"finishReason", "interrupt_pending"}})}});
  }
  // A chat that answers on its next poll.
  {
    std::string prompt = "Why is the bicubic path slower than the bilinear one?";
    std::string at = "2026-03-05T08:10:00Z";
    ChatRec& c = NewChat(s, kChatCompletingID, kChatCompletingRunID, kProjectImgresize, "chat",
                         "Why is bicubic slower than bilinear?",
                         {{"task_type", "chat"},
                          {"user_prompt", prompt},
                          {"chat_config", {{"mode", "project"}, {"project_id", kProjectImgresize}}},
                          {"version", 1}},
                         at);
    // The tool call is left open here, with a start and no end, so the chat is caught in the
    // middle of reading a file. The queued stage brings the matching end under the same "call-1"
    // ID.
    Enter(s, c,
          Stage{"running",
                "",
                {UserMessage(c, prompt)[0], Ev("session.start", {{"agentType", "chat"}}),
                 Ev("tool.start", {{"id", "call-1"},
                                   {"internalToolName", "read_file"},
                                   {"input", {{"path", "src/bicubic.c"}}}})}},
          After(at, 3));
    // The closing order is tool end, reply, session end. As the chat is of the type "chat",
    // reading its newest events also takes this step, so a client that follows only the feed gets
    // the answer too.
    c.stages.push_back(
        Stage{"success",
              "done",
              {Ev("tool.end", {{"id", "call-1"},
                               {"internalToolName", "read_file"},
                               {"status", "success"},
                               {"output", {{"value", "412 lines"}}}}),
               Ev("assistant.delta",
                  {{"delta",
                    "The bicubic kernel reads 16 source pixels per output pixel and its inner loop "
                    "is not vectorised; the bilinear one reads 4 and uses the SIMD path."}}),
               Ev("session.end", {{"status", "success"}, {"finishReason", "done"}})}});
  }
  // The agent of the finished discovery run on fastjson.
  {
    std::string at = "2024-08-05T09:00:00Z";
    ChatRec& c = NewChat(s, kDiscoveryChatFastjson, kDiscoveryAgentRunFastjson, kProjectFastjson,
                         "discovery", "Discovery: faster number parsing",
                         {{"task_type", "discovery"},
                          {"project_id", kProjectFastjson},
                          {"discovery_run_id", kDiscoveryRunFastjson}},
                         at);
    // Both stages are entered at once with past times, and nothing is queued: the run is history,
    // and polls do not change it.
    Enter(s, c, Stage{"running", "", {Ev("session.start", {{"agentType", "discovery"}})}},
          After(at, 1));
    Enter(s, c, Done("Five versions made; the best parses numbers about 9% faster."),
          "2024-08-05T11:39:58Z");
  }
  // A finished chat.
  {
    // The finished chat has the same two steps as a live one, 2 and 95 seconds after its creation,
    // so its feed reads like that of a turn that really ran.
    std::string prompt = "Add a benchmark for compaction of a 1 GiB store.";
    std::string at = "2026-02-27T16:00:00Z";
    ChatRec& c = NewChat(s, kChatDoneID, kChatDoneRunID, kProjectKvstore, "chat",
                         "Add a compaction benchmark",
                         {{"task_type", "chat"},
                          {"user_prompt", prompt},
                          {"chat_config", {{"mode", "project"}, {"project_id", kProjectKvstore}}},
                          {"version", 1}},
                         at);
    Enter(s, c,
          Stage{"running",
                "",
                {UserMessage(c, prompt)[0], Ev("session.start", {{"agentType", "chat"}})}},
          After(at, 2));
    Enter(s, c,
          Done("I added bench/compaction_bench.cc; it fills a 1 GiB store and times a full "
               "compaction."),
          After(at, 95));
  }
}

PlanRec& SeedPlan(State& s, const char* id, const char* project, const char* name,
                  const char* prompt, const std::string& at) {
  // The plan starts without tasks, changeset or chats; the caller fills in what its story needs.
  // The member list is the full set that the answers send, nulls included, so a client can count
  // on each being there.
  PlanRec p;
  p.core = {{"id", id},
            {"userId", kUserID},
            {"projectId", project},
            {"name", name},
            {"planningPrompt", prompt},
            {"lastAgentRunId", nullptr},
            {"lastPlanningAgentRunId", nullptr},
            {"lastPlanningChatId", nullptr},
            {"lastCodingAgentRunId", nullptr},
            {"lastCodingChatId", nullptr},
            {"status", "created"},
            {"createdAt", at},
            {"updatedAt", at},
            {"changesetId", nullptr},
            {"changesetSha", nullptr}};
  s.plans.push_back(std::move(p));
  return s.plans.back();
}

void SeedPlans(State& s) {
  {
    // Ready to build: tasks exist, none was started, and no planning chat is attached. The fourth
    // task is for a person; a build passes over it, so the plan completes while that one is still
    // to do.
    PlanRec& p = SeedPlan(s, kPlanReadyID, kProjectFastjson, "SIMD string scanning",
                          "Use SIMD to find quotes and backslashes in strings faster.",
                          "2026-03-03T10:00:00Z");
    p.tasks.push_back(NewTask(s, p, "Find the scalar string loop",
                              "Locate the byte-by-byte loop that scans strings in src/tokenizer.c.",
                              0));
    p.tasks.push_back(NewTask(s, p, "Add a 16-byte SIMD scanner",
                              "Scan 16 bytes at a time for quotes, backslashes and control bytes.",
                              1));
    p.tasks.push_back(NewTask(s, p, "Benchmark the string path",
                              "Compare the scanners on the twitter and canada inputs.", 2));
    p.tasks.push_back(
        NewTask(s, p, "Review the benchmark numbers", "Check the gain before merging.", 3, "user"));
  }
  {
    std::string at = "2026-02-20T11:00:00Z";
    PlanRec& p = SeedPlan(s, kPlanBuiltID, kProjectKvstore, "Write-ahead log compaction",
                          "Compact the write-ahead log once it passes 64 MiB.", at);
    // Set before NewBuildChat() below, which copies the changeset into the chat's input.
    p.core["changesetId"] = "6650c3d4e5f6a7b8c9d00001";
    p.core["changesetSha"] = "b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0";
    ChatRec& c = NewBuildChat(s, p, After(at, 600));
    // The chat first runs and then ends at past times. After(at, 3600) is "2026-02-20T12:00:00Z",
    // an hour after the plan was made, and the plan and its tasks use that same time as their last
    // change.
    Enter(s, c, Stage{"running", "", {Ev("session.start", {{"agentType", "revuz_coder"}})}},
          After(at, 601));
    Enter(s, c, Done("Every task of the plan is built."), After(at, 3600));
    p.core["status"] = "completed";
    p.core["updatedAt"] = After(at, 3600);
    p.tasks.push_back(NewTask(s, p, "Track the log size", "Count bytes appended to the log.", 0));
    p.tasks.push_back(
        NewTask(s, p, "Compact past 64 MiB", "Rewrite live records into a new log.", 1));
    // Each task gets what AdvancePlan() would have written in a real build: the status, the chat
    // and run, and the plan's changeset. The status goes through SetAgentStatus() so that the task
    // counts as complete too.
    for (json& t : p.tasks) {
      SetAgentStatus(t, "agent_done", After(at, 3600));
      t["lastChatId"] = c.id;
      t["lastRunId"] = c.runId;
      t["changesetId"] = p.core["changesetId"];
      t["changesetSha"] = p.core["changesetSha"];
    }
    // One task with an open pull request and one without show both sides of the affordances: the
    // first can still create one, this one can view it.
    p.tasks[1]["pullRequestStatus"] = "open";
  }
  {
    std::string at = "2026-03-01T13:00:00Z";
    PlanRec& p = SeedPlan(s, kPlanStoppedID, kProjectImgresize, "Lanczos resampling filter",
                          "Add a Lanczos-3 filter next to bilinear and bicubic.", at);
    p.core["changesetId"] = "6650c3d4e5f6a7b8c9d00002";
    p.core["changesetSha"] = "c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1";
    ChatRec& c = NewBuildChat(s, p, After(at, 300));
    Enter(s, c, Stage{"running", "", {Ev("session.start", {{"agentType", "revuz_coder"}})}},
          After(at, 301));
    // Ended the way the cancel route does it, so the chat's feed closes with a "cancelled"
    // session.end, at the time the plan was stopped.
    CancelTurn(s, c, After(at, 1500));
    p.core["status"] = "in_progress";
    p.core["updatedAt"] = After(at, 1500);
    p.tasks.push_back(NewTask(s, p, "Write the Lanczos kernel", "A windowed sinc with a = 3.", 0));
    p.tasks.push_back(
        NewTask(s, p, "Wire the filter into resize()", "Accept --filter lanczos.", 1));
    p.tasks.push_back(NewTask(s, p, "Compare image quality", "Measure PSNR against bicubic.", 2));
    // The three tasks end up done, stopped and pending, which is what a cancel in the middle of a
    // build leaves. AnyTask() finds the stopped one, so the plan offers a resume, and that would
    // run the second task and queue the third.
    SetAgentStatus(p.tasks[0], "agent_done", After(at, 900));
    SetAgentStatus(p.tasks[1], "stopped", After(at, 1500));
    // Only the first two were ever given to the agent, so the third keeps null chat and run IDs.
    for (int i = 0; i < 2; ++i) {
      p.tasks[i]["lastChatId"] = c.id;
      p.tasks[i]["lastRunId"] = c.runId;
    }
  }
}

void SeedMaintenance(State& s) {
  std::string at = "2026-02-25T09:30:00Z";
  // The order is part of the data: the first three rules become RUL-1 to RUL-3 of fastjson and are
  // addressed below by their index, as is the fourth, which belongs to kvstore. Names are left
  // empty so that they come from the headings.
  NewRule(s, kRuleBufferReadsID, kProjectFastjson,
          RuleMarkdown("No unchecked buffer reads",
                       "Every read from a buffer is bounded by its length."),
          "", at, false);
  NewRule(s, kRuleUTF8ID, kProjectFastjson,
          RuleMarkdown("Validate UTF-8 before copying",
                       "Strings are validated as UTF-8 before they are copied into the document."),
          "", at, false);
  // The one rule here marked as new. Its ID is generated, so tests can find it by its display ID
  // or name but not by a constant.
  NewRule(s, "", kProjectFastjson,
          RuleMarkdown("No recursion on nested input",
                       "Nesting depth is bounded; deep input never grows the stack without limit."),
          "", After(at, 60), true);
  // kvstore's one rule is still a draft.
  NewRule(
      s, "", kProjectKvstore,
      RuleMarkdown("Fsync before rename", "A file is synced before it replaces another by rename."),
      "", at, false)["metadata"]["isDraft"] = true;
  // References into the deque, used while issues and scans are added. They stay good because no
  // rule is added or removed in the rest of this function.
  const json& r1 = s.rules[0];
  const json& r2 = s.rules[1];
  const json& r3 = s.rules[2];

  std::string scanAt = "2026-02-26T10:00:00Z";
  // The numbers have to fit the issues seeded below: five of them name this scan, so both the
  // target and the count are 5 and targetMet is true. With the status "done" the record is left
  // alone by reads and ticks.
  s.scans.push_back({{{"id", kScanFirstID},
                      {"projectId", kProjectFastjson},
                      {"origin", "agentic"},
                      {"chatId", nullptr},
                      {"status", "done"},
                      {"ruleIds", {r1["id"], r2["id"], r3["id"]}},
                      {"modelId", kModelMediumID},
                      {"commitSha", StartingCommit(*s.world, kProjectFastjson)},
                      {"targetIssueCount", 5},
                      {"issuesFound", 5},
                      {"targetMet", true},
                      {"createdAt", scanAt},
                      {"updatedAt", After(scanAt, 1800)}},
                     2});
  // Kept in a variable because kvstore's issue refers to the scan by it. This scan has the origin
  // "manual" and no target, so targetMet is null and not false.
  std::string kvScan = s.UUID("8e1f3a2c");
  s.scans.push_back({{{"id", kvScan},
                      {"projectId", kProjectKvstore},
                      {"origin", "manual"},
                      {"chatId", nullptr},
                      {"status", "done"},
                      {"ruleIds", json::array({s.rules[3]["id"]})},
                      {"modelId", nullptr},
                      {"commitSha", StartingCommit(*s.world, kProjectKvstore)},
                      {"targetIssueCount", nullptr},
                      {"issuesFound", 1},
                      {"targetMet", nullptr},
                      {"createdAt", scanAt},
                      {"updatedAt", scanAt}},
                     2});

  std::string found = After(scanAt, 1800);
  // Returns a reference to the stored document so that the caller can go on shaping it. Later
  // calls push more issues, which the deque allows without moving the ones already there. The
  // calls' order sets the display IDs, ISS-1 to ISS-5 for fastjson.
  auto add = [&](const char* id, const json& rule, const std::string& project,
                 const std::string& scan, const char* name, const char* severity, const char* file,
                 int line, const char* description) -> json& {
    s.issues.push_back(
        {NewIssue(s, id, project, rule, scan, name, severity, file, line, description, found), 0});
    return s.issues.back().doc;
  };
  add(kIssueLexerID, r1, kProjectFastjson, kScanFirstID, "Out-of-bounds read in the number lexer",
      "high", "src/number.c", 6,
      "parse_number() reads one byte past the end of the input when a number ends the buffer.");
  json& keys = add(
      kIssueKeysID, r2, kProjectFastjson, kScanFirstID,
      "Object keys are copied without UTF-8 validation", "medium", "src/object.c", 64,
      "Keys skip the validation that string values get, so invalid UTF-8 reaches the document.");
  // The verdict is written directly, but lane changes go through Move() so that the issue has a
  // history to list. "outdated" is what makes canResync true for this one, and a sync will set it
  // back to "current".
  keys["validity"] = "true_positive";
  keys["syncStatus"] = "outdated";
  keys["outdatedReason"] = "src/object.c changed after the scan.";
  Move(s, keys, "triaged", "manual", After(found, 3600));
  json& deep =
      add("", r3, kProjectFastjson, kScanFirstID, "Unbounded recursion on nested arrays", "medium",
          "src/parse.c", 201, "parse_value() recurses once per nesting level with no depth limit.");
  deep["validity"] = "true_positive";
  // Times are offsets from the end of the scan, and each move is later than the one before, as the
  // transitions are listed in the order they were recorded.
  Move(s, deep, "triaged", "manual", After(found, 3700));
  Move(s, deep, "in_progress", "local_agent", After(found, 7200));
  json& done = add(kIssueDoneID, r1, kProjectFastjson, kScanFirstID,
                   "Escape decoder reads past a trailing backslash", "high", "src/string.c", 77,
                   "A string ending in a lone backslash makes the decoder read the byte after it.");
  done["validity"] = "true_positive";
  // This issue went the whole way, untriaged to triaged to in_progress to done, so its history has
  // three entries with the sources "manual", "fix" and "fix".
  Move(s, done, "triaged", "manual", After(found, 3600));
  Move(s, done, "in_progress", "fix", After(found, 4000));
  std::string fixAt = After(found, 4000);
  ChatRec& fixChat = NewChat(s, "", "", kProjectFastjson, "issue_coder", "Fix ISS-4",
                             {{"task_type", "issue_coder"},
                              {"project_id", kProjectFastjson},
                              {"issue_ids", json::array({kIssueDoneID})},
                              {"changeset_id", "6650c3d4e5f6a7b8c9d00003"}},
                             fixAt);
  Enter(s, fixChat, Stage{"running", "", {Ev("session.start", {{"agentType", "issue_coder"}})}},
        After(fixAt, 1));
  Enter(
      s, fixChat,
      Done("The decoder now stops at the end of the input; a test covers the trailing backslash."),
      After(fixAt, 900));
  // NewFixRun() returns a copy, so the stored run is taken from the back of the list and edited
  // there. It is created as "in_progress" and has to be closed by hand here.
  NewFixRun(s, done, "platform", fixAt);
  json& fixRun = s.fixRuns.back();
  fixRun["fixStatus"] = "done";
  fixRun["chatId"] = fixChat.id;
  fixRun["changesetId"] = "6650c3d4e5f6a7b8c9d00003";
  fixRun["updatedAt"] = After(fixAt, 900);
  // The same outcome once more, on the issue: fix status, chat and changeset must match the run
  // above, since clients may read either. The pull request exists only on the issue.
  done["fixStatus"] = "done";
  done["fixChatId"] = fixChat.id;
  done["changesetId"] = "6650c3d4e5f6a7b8c9d00003";
  done["doneSource"] = "fix";
  done["prStatus"] = "open";
  done["prUrl"] = "https://git.example.com/ada/fastjson/pull/42";
  Move(s, done, "done", "fix", After(fixAt, 900));
  json& archived =
      add("", r2, kProjectFastjson, kScanFirstID, "Surrogate pairs rejected in keys", "low",
          "src/utf8.c", 30, "Valid surrogate pairs in keys are reported as invalid UTF-8.");
  // Archived as a false positive: status "closed" takes the issue out of fixes, fix cards and
  // syncs, while its lane stays "untriaged".
  archived["validity"] = "false_positive";
  archived["status"] = "closed";
  add("", s.rules[3], kProjectKvstore, kvScan, "Log file renamed without fsync", "critical",
      "src/wal.cc", 143, "compact() renames the new log over the old one before syncing it.");

  std::string syncAt = "2026-02-28T12:00:00Z";
  ChatRec& syncChat =
      NewChat(s, "", "", kProjectFastjson, "issue_sync", "Sync issues",
              {{"task_type", "issue_sync"}, {"project_id", kProjectFastjson}}, syncAt);
  // Goes from "pending" straight to its end without a running stage, so the feed of this chat
  // holds the reply and session.end but no session.start.
  Enter(s, syncChat, Done("1 issue is outdated."), After(syncAt, 120));
  // Syncs refer to their agent by run ID and not by chat ID, so the link to the chat is the run ID
  // taken from the record just made.
  s.syncs.push_back({{{"id", s.UUID("4f6a8b7c")},
                      {"projectId", kProjectFastjson},
                      {"agentRunId", syncChat.runId},
                      {"issueIds", {kIssueLexerID, kIssueKeysID}},
                      {"status", "done"},
                      {"createdAt", syncAt},
                      {"updatedAt", After(syncAt, 120)}},
                     2});
}

void SeedModels(State& s) {
  std::string at = "2026-01-15T08:00:00Z";
  // Stored with the mask already in place of a secret, the same as a profile that came in by
  // request. Index 0 is the gateway and index 1 the local runner; the models below rely on that.
  s.profiles.push_back({{"id", kProfileGatewayID},
                        {"name", "Team gateway"},
                        {"provider", "gateway"},
                        {"baseUrl", "https://llm.example.com/v1"},
                        {"sslVerify", true},
                        {"sslCert", nullptr},
                        {"cacheTtl", "5m"},
                        {"createdAt", at},
                        {"updatedAt", at},
                        {"_credentials", {{"type", "api_key"}, {"api_key", kMasked}}}});
  s.profiles.push_back({{"id", kProfileLocalID},
                        {"name", "Local runner"},
                        {"provider", "local"},
                        {"baseUrl", "http://127.0.0.1:11434/v1"},
                        {"sslVerify", false},
                        {"sslCert", nullptr},
                        {"cacheTtl", nullptr},
                        {"createdAt", After(at, 86400)},
                        {"updatedAt", After(at, 86400)},
                        {"_credentials", {{"type", "none"}}}});
  json gateway = Catalog("gateway");
  // The first three IDs are the preset tiers, paired by position with the first three catalogue
  // entries and efforts. The fourth model belongs to no tier, so the presets route lists it under
  // "rest".
  const char* ids[] = {kModelHighID, kModelMediumID, kModelLowID, "66a0f8e5a6b7c8d9e0f10004"};
  const char* efforts[] = {"high", "medium", "low", "medium"};
  for (int i = 0; i < 4; ++i) {
    json entry = gateway[static_cast<size_t>(i)];
    // Catalogue entries carry no reasoning effort, so it is added to the copy before the model is
    // built from it.
    entry["defaultReasoningEffort"] = efforts[i];
    s.models.push_back(NewModel(ids[i], s.profiles[0], entry));
  }
  s.models.push_back(NewModel("66a0f8e5a6b7c8d9e0f10005", s.profiles[1], Catalog("local")[0]));
}

void Tick(State& s);

// ---- routes

using Handler3 = std::function<Answer(State&, const LoggedRequest&, const Params&)>;

struct Routes {
  // Wraps each handler of this area in the same frame: take the lock, catch up with time, then
  // run. Handlers may therefore use the state freely, but must not call the World functions this
  // area itself installs, as these take the same non-recursive mutex.
  Router& api;
  std::shared_ptr<State> st;
  void On(const char* method, const char* pattern, Handler3 h) const {
    // Copied into the closure, so the router's routes own the state together and keep it alive
    // after InstallBackend() has returned.
    auto state = st;
    api.On(method, pattern, [state, h](const LoggedRequest& r, const Params& p) {
      std::lock_guard<std::mutex> lock(state->mu);
      Tick(*state);
      return h(*state, r, p);
    });
  }
};

Answer ChatNotFound() {
  return NotFound("Chat not found");
}

void InstallChats(const Routes& on) {
  on.On("GET", "/api/v1/chats", [](State& s, const LoggedRequest& r, const Params&) {
    // An absent parameter reads as empty and filters nothing. "status" is compared with the run
    // status, so status=running also returns chats that wait for an answer, while state=running
    // leaves them out.
    std::string project = r.Param("projectId"), status = r.Param("status"),
                type = r.Param("agentType"), state = r.Param("state"), search = r.Param("search");
    std::vector<const ChatRec*> found;
    for (const ChatRec& c : s.chats) {
      if (!project.empty() && c.projectId != project) continue;
      if (!status.empty() && RunStatus(c.state) != status) continue;
      if (!type.empty() && c.agentType != type) continue;
      if (!state.empty() && c.state != state) continue;
      if (!search.empty() && !ContainsFold(c.title, search)) continue;
      found.push_back(&c);
    }
    // Latest change first. The times have one fixed format, so comparing the texts orders them in
    // time; they are exact to the second only, and the stable sort keeps chats of the same second
    // in the order they were created.
    std::stable_sort(found.begin(), found.end(), [](const ChatRec* a, const ChatRec* b) {
      return a->updatedAt > b->updatedAt;
    });
    // Listing does not advance a chat, so a client can refresh the list without using up the steps
    // that another one is polling for.
    std::vector<json> all;
    for (const ChatRec* c : found) all.push_back(ChatJSON(*c));
    return JSONAnswer(200, PageOf(all, r));
  });
  on.On("POST", "/api/v1/chats", [](State& s, const LoggedRequest& r, const Params&) {
    json body = BodyJSON(r);
    if (auto bad = Require(body, {"inputData"})) return *bad;
    const json& input = body["inputData"];
    std::string project = Text(body, "projectId");
    // The project may stand in three places, tried in this order: beside the input, in its
    // chat_config, or in the input itself. None at all is allowed and gives a chat without a
    // project; a named one has to exist.
    if (project.empty()) project = Text(input.value("chat_config", json::object()), "project_id");
    if (project.empty()) project = Text(input, "project_id");
    if (!project.empty() && ProjectName(*s.world, project).empty())
      return NotFound("Project not found");
    // The input's task_type comes before the body's agentType, and a plain "chat" is the default.
    // The type matters later: only a "chat" moves on by its event feed, and only "discovery" takes
    // messages while it runs.
    std::string type = Text(input, "task_type");
    if (type.empty()) type = Text(body, "agentType");
    if (type.empty()) type = "chat";
    std::string prompt = PromptText(input.value("user_prompt", json(nullptr)));
    std::string title = Text(body, "title").empty() ? prompt : Text(body, "title");
    ChatRec& c =
        NewChat(s, "", "", project, type, title.empty() ? "New chat" : title, input, Now());
    if (!Text(input, "model_type").empty()) c.modelType = Text(input, "model_type");
    if (r.Param("autoStart") == "true") {
      // The reply and the ending are settled now, from the prompt, and wait as the single queued
      // stage. The user's message is recorded as part of the turn.
      StartTurn(s, c, UserMessage(c, prompt), TurnFor(Reply(c, prompt), prompt, project));
    } else if (!prompt.empty()) {
      // Without autoStart the message is stored but no turn begins: the chat stays "pending" with
      // nothing queued until a respond call starts one.
      AddEvent(s, c, UserMessage(c, prompt)[0], c.createdAt);
    }
    return JSONAnswer(200, ChatJSON(c));
  });
  on.On("GET", "/api/v1/chats/{chat_id}", [](State& s, const LoggedRequest&, const Params& p) {
    ChatRec* c = FindChat(s, p["chat_id"]);
    if (!c) return ChatNotFound();
    // Answered first and moved on afterwards, so the reader sees each state once: "running" on
    // this poll, the result on the next. With the two lines swapped a new chat would seem to
    // finish without having run.
    Answer a = JSONAnswer(200, ChatJSON(*c));
    Advance(s, *c);
    return a;
  });
  on.On(
      "GET", "/api/v1/chats/{chat_id}/events",
      [](State& s, const LoggedRequest& r, const Params& p) {
        ChatRec* c = FindChat(s, p["chat_id"]);
        if (!c) return ChatNotFound();
        // A missing or unusable value gives 100, but one above the limit is an error and not cut
        // down, which is how FastAPI treats a bounded parameter.
        int perPage = IntParam(r, "perPage", 100);
        if (perPage > 1000) {
          return Invalid(json::array({{{"type", "less_than_equal"},
                                       {"loc", {"query", "perPage"}},
                                       {"msg", "Input should be less than or equal to 1000"},
                                       {"input", r.Param("perPage")},
                                       {"ctx", {{"le", 1000}}}}}));
        }
        size_t end = c->events.size();
        std::string before = r.Param("eventsBefore"), including = r.Param("eventsBeforeIncluding");
        if (!before.empty() || !including.empty()) {
          // eventsBefore wins if both cursors are sent. A cursor that is not an event of this chat
          // is refused, since answering with the newest page would send a client that pages
          // backwards round in circles.
          const std::string& cursor = before.empty() ? including : before;
          auto it = std::find_if(c->events.begin(), c->events.end(),
                                 [&](const json& e) { return e["eventId"] == cursor; });
          if (it == c->events.end()) return Detail(400, "Unknown event cursor");
          // `end` is one past the last event to send: the cursor's own index leaves it out, one
          // more takes it in for eventsBeforeIncluding.
          end = static_cast<size_t>(it - c->events.begin()) + (before.empty() ? 1 : 0);
        }
        // Pages go backwards from the newest event, but inside a page the events run forward. With
        // 250 events and a page of 100 the first answer holds 150 to 249 and names event 150 as
        // the cursor; the next holds 50 to 149, the last 0 to 49 with hasMore false.
        size_t start = end > static_cast<size_t>(perPage) ? end - static_cast<size_t>(perPage) : 0;
        json docs = json::array();
        for (size_t i = start; i < end; ++i) docs.push_back(c->events[i]);
        bool more = start > 0;
        // docs[0] exists whenever `more` is true, since at least one event was skipped only
        // because the page is full.
        Answer a = JSONAnswer(200, {{"docs", docs},
                                    {"hasMore", more},
                                    {"nextCursor", more ? docs[0]["eventId"] : json(nullptr)}});
        // A plain chat's turn moves on as its newest events are read, as when
        // the chat is read (chat send --wait reads only the feed).
        if (c->agentType == "chat" && before.empty() && including.empty()) Advance(s, *c);
        return a;
      });
  // The live stream of the chat's current turn: its events as they come,
  // one "data:" line each, until the turn ends or stops on a card.
  on.On("GET", "/api/v1/chats/{chat_id}/events/stream",
        [](State& s, const LoggedRequest&, const Params& p) {
          ChatRec* c = FindChat(s, p["chat_id"]);
          if (!c) return ChatNotFound();
          size_t from = 0;
          // Keeps the last session.start, so earlier turns are left out of the stream. A chat
          // without one is streamed from its first event.
          for (size_t i = 0; i < c->events.size(); ++i) {
            if (c->events[i]["type"] == "session.start") from = i;
          }
          // The turn is played to its end before anything is written; the events then go out line
          // by line, so the client sees them arrive although the state has already changed. A turn
          // that stops on a card ends the stream there.
          Finish(s, *c);
          std::vector<std::string> lines;
          for (size_t i = from; i < c->events.size(); ++i) {
            // Each event whole, as the feed holds it.
            const json& ev = c->events[i];
            // Three lines per event in the server-sent events format: the ID, the data, and the
            // empty line that closes the event. Without that last line a client would not deliver
            // it.
            lines.push_back("id: " + ev["eventId"].get<std::string>());
            // By default dump() throws on text that is not valid UTF-8; this handler puts
            // replacement characters in. Titles and quoted messages are cut by bytes and can end
            // inside a character, so the case is real.
            lines.push_back("data: " + ev.dump(-1, ' ', false, json::error_handler_t::replace));
            lines.push_back("");
          }
          Answer a = Answer::Stream(std::move(lines));
          a.headers.emplace_back("Cache-Control", "no-cache");
          // Live enough to watch by hand, without slowing a test down.
          a.lineDelay = std::min(s.world->pace.step / 8, std::chrono::milliseconds(60));
          return a;
        });
  on.On(
      "POST", "/api/v1/chats/{chat_id}/respond",
      [](State& s, const LoggedRequest& r, const Params& p) {
        ChatRec* c = FindChat(s, p["chat_id"]);
        if (!c) return ChatNotFound();
        json body = BodyJSON(r);
        if (auto bad = Require(body, {"inputData"})) return *bad;
        const json& in = body["inputData"];
        // A discovery agent takes an instruction while it works: a child
        // run carries on in its place.
        if (c->state == "running" && c->agentType == "discovery") {
          // The chat keeps its state, its card fields and its queue; only the run changes. The old
          // run becomes the parent, a new ID takes over, and the message goes into the feed. No
          // reply is queued, since the discovery area decides when this agent ends.
          std::string message = PromptText(in.value("user_prompt", json(nullptr)));
          if (message.empty()) return Invalid(json::array({Missing("user_prompt", in)}));
          c->parentRunId = c->runId;
          c->runId = s.OID("6661c4a1");
          AddEvent(s, *c, UserMessage(*c, message)[0], Now());
          return JSONAnswer(200, ChatJSON(*c));
        }
        // Other agents take no message while they run. Chats that are pending, waiting on a card
        // or finished get past this point, so a finished chat can be continued.
        if (c->state == "running") {
          return Conflict(
              "The agent is still working on this chat; wait for its turn to end or cancel it");
        }
        std::string kind = Text(in, "interruptType");
        std::string message = PromptText(in.value("user_prompt", json(nullptr)));
        std::string reply;
        std::vector<json> first;
        // A missing kind is read as a plain message. One sent while a card is open closes that
        // card with the text as its answer: interrupt.end is recorded, but the change the card
        // proposed is not made.
        if (kind == "userPrompt" || kind.empty()) {
          if (message.empty()) return Invalid(json::array({Missing("user_prompt", in)}));
          if (!c->cardID.empty()) {
            AddEvent(s, *c,
                     Ev("interrupt.end", {{"id", c->cardID}, {"data", {{"userPrompt", message}}}}),
                     Now());
          }
          first = UserMessage(*c, message);
          reply = Reply(*c, message);
        } else {
          std::string card = Text(in, "interruptId");
          // The ID has to name the card that is open now. An answer to a card that was already
          // answered, cancelled or not raised yet gets a 409 and changes nothing.
          if (c->cardID.empty() || card != c->cardID) {
            return Conflict("This chat has no open card " + card);
          }
          // The right ID with the wrong kind is refused too, because the kind decides below which
          // members of the input are read and what approval does.
          if (kind != c->cardType) {
            return Conflict("The open card " + card + " is a " + c->cardType + " card, not " +
                            kind);
          }
          // Missing counts as not approved, so a change is made only on an explicit yes.
          bool approved = in.value("approved", false);
          json data = {{"interruptId", card}, {"interruptType", kind}};
          if (kind == "optionsBundle") {
            data["answers"] = in.value("answers", json::array());
          } else if (kind == "discoveryApproval") {
            data["experimentDecisions"] = in.value("experimentDecisions", json::array());
            // This kind has no "approved" member: the first decision stands for all, and queueing
            // it counts as approval. An empty list is a no; the test for that comes first because
            // index 0 would not exist.
            approved = !data["experimentDecisions"].empty() &&
                       data["experimentDecisions"][0].value("queue", false);
          } else {
            data["approved"] = approved;
          }
          // Recorded before the change is made and before the new turn begins, so the feed shows
          // the answer right after the card, ahead of the next session.start.
          AddEvent(s, *c, Ev("interrupt.end", {{"id", card}, {"data", data}}), Now());
          if (kind == "editRule" && approved) {
            if (json* rule = FindDoc(s.rules, c->cardRuleID)) {
              (*rule)["markdown"] = c->cardMarkdown;
              (*rule)["updatedAt"] = Now();
            }
            reply = "Done: the rule now says what we agreed.";
          } else if (kind == "startScan" && approved) {
            std::string project = c->projectId;
            // The scan covers the project's rules as they are now, not the list the card showed,
            // so a rule added since then is included.
            json ids = json::array();
            for (const json& rule : s.rules) {
              if (rule["projectId"] == project) ids.push_back(rule["id"]);
            }
            std::string at = Now();
            // The scan names this chat as its own, so finishing the scan also finishes this chat's
            // turn. With 0 reads it needs two reads, or one step of time, to be done.
            s.scans.push_back({{{"id", s.UUID("8e1f3a2c")},
                                {"projectId", project},
                                {"origin", "agentic"},
                                {"chatId", c->id},
                                {"status", "in_progress"},
                                {"ruleIds", ids},
                                {"modelId", nullptr},
                                {"commitSha", StartingCommit(*s.world, project)},
                                {"targetIssueCount", nullptr},
                                {"issuesFound", 0},
                                {"targetMet", nullptr},
                                {"createdAt", at},
                                {"updatedAt", at}},
                               0});
            reply = "I started a scan with " + std::to_string(ids.size()) + " rules.";
          } else if (kind == "deleteRule" && approved) {
            // Goes by the ID remembered when the card was built. The display numbers of the other
            // rules stay as they are.
            std::erase_if(s.rules, [&](const json& r) { return r["id"] == c->cardRuleID; });
            reply = "Done: the rule is deleted.";
          } else {
            reply = approved ? "Thanks, I went ahead." : "Understood, I left things as they were.";
          }
        }
        if (r.Param("autoStart") == "true") {
          // Starting the turn closes the card. For an answered card `message` is usually empty, so
          // TurnFor() gives the plain ending with the reply chosen above; for a plain message it
          // may still fail or suggest a plan.
          StartTurn(s, *c, std::move(first), TurnFor(reply, message, c->projectId));
        } else {
          for (const json& ev : first) AddEvent(s, *c, ev, Now());
          // Without autoStart the chat is put back to "pending" by hand: no open card, no finish
          // reason and nothing queued, so polls leave it alone until a turn is started.
          c->cardID.clear();
          c->state = "pending";
          c->finishReason.clear();
          c->stages.clear();
        }
        return JSONAnswer(200, ChatJSON(*c));
      });
  // Shared by the chat's route and the run's route, so cancelling either has the same effect. On a
  // chat that has already ended it does nothing, and the route still answers 204, so a client may
  // cancel twice.
  auto cancel = [](State& s, ChatRec& c) { CancelTurn(s, c, Now()); };
  on.On("POST", "/api/v1/chats/{chat_id}/cancel",
        [cancel](State& s, const LoggedRequest&, const Params& p) {
          ChatRec* c = FindChat(s, p["chat_id"]);
          if (!c) return ChatNotFound();
          cancel(s, *c);
          return NoContent();
        });
  on.On("GET", "/api/v1/agents/runs/{agent_run_id}",
        [](State& s, const LoggedRequest&, const Params& p) {
          // Finds the chat by its current run ID. The read does not advance the chat, unlike a
          // read of the chat itself, so looking at a run takes no step away from whoever polls the
          // chat.
          ChatRec* c =
              FindIf(s.chats, [&](const ChatRec& x) { return x.runId == p["agent_run_id"]; });
          if (!c) return NotFound("Agent run not found");
          return JSONAnswer(200, RunJSON(*c));
        });
  on.On("POST", "/api/v1/agents/runs/{agent_run_id}/cancel",
        [cancel](State& s, const LoggedRequest&, const Params& p) {
          ChatRec* c =
              FindIf(s.chats, [&](const ChatRec& x) { return x.runId == p["agent_run_id"]; });
          if (!c) return NotFound("Agent run not found");
          cancel(s, *c);
          return NoContent();
        });
}

Answer PlanNotFound() {
  return NotFound("Quest not found");
}

void InstallPlans(const Routes& on) {
  on.On("GET", "/api/v1/quests", [](State& s, const LoggedRequest& r, const Params&) {
    std::string project = r.Param("projectId"), search = r.Param("search");
    std::vector<json> all;
    // Plans are stored in the order of creation, so walking backwards lists the newest first. The
    // listing builds the full form of each but takes no step of planning or building.
    for (auto it = s.plans.rbegin(); it != s.plans.rend(); ++it) {
      if (!project.empty() && it->core["projectId"] != project) continue;
      if (!search.empty() && !ContainsFold(Text(it->core, "name"), search)) continue;
      all.push_back(FullPlanJSON(*it));
    }
    return JSONAnswer(200, PageOf(all, r));
  });
  on.On("POST", "/api/v1/quests", [](State& s, const LoggedRequest& r, const Params&) {
    json body = BodyJSON(r);
    if (auto bad = Require(body, {"planningPrompt", "projectId"})) return *bad;
    std::string project = Text(body, "projectId");
    if (ProjectName(*s.world, project).empty()) return NotFound("Project not found");
    std::string prompt = PromptText(body["planningPrompt"]);
    std::string name = Text(body, "name").empty() ? TitleOf(prompt) : Text(body, "name");
    // Seeded with blanks and filled in below, where the generated ID, the name and the prompt are
    // known. The ID has to be set before the chat is created, because the chat's input names the
    // plan.
    PlanRec& p = SeedPlan(s, "", project.c_str(), "", "", Now());
    p.core["id"] = s.OID("6670d5b2");
    p.core["projectId"] = project;
    p.core["name"] = name;
    p.core["planningPrompt"] = prompt;
    // Planning starts unless the client turns it off. Without it the plan has no tasks and no
    // planning chat, and a build is refused because there is nothing to build.
    if (body.value("triggerPlanning", true)) {
      ChatRec& c = NewChat(s, "", "", project, "plan", "Plan: " + name,
                           {{"task_type", "plan"},
                            {"user_prompt", prompt},
                            {"project_id", project},
                            {"revuz_id", p.core["id"]},
                            {"changeset_id", nullptr}},
                           Now());
      // The planning agent asks one question first, unless the prompt
      // already says it has none to ask.
      if (ContainsFold(prompt, "no questions")) {
        // The agent's next step is its last, so the tasks are written on the first read of the
        // plan, at the moment the chat ends.
        StartTurn(s, c, {}, Done("The plan has 3 tasks."));
      } else {
        // The question travels as an "optionsBundle" card. The sequence is then: a read of the
        // plan or chat opens the card, further reads wait, the answer sent with autoStart begins a
        // new turn, and the read that ends this turn writes the tasks.
        json questions = json::array(
            {{{"question", "Should the change keep the public API as it is?"},
              {"choices", json::array({"Keep it unchanged", "A new API beside the old one"})}}});
        StartTurn(
            s, c, {},
            Stage{"awaiting_input",
                  "interrupt_pending",
                  {Ev("assistant.delta", {{"delta", "One question before I write the plan."}}),
                   Ev("interrupt.start",
                      {{"id", "int-" + c.id},
                       {"data", {{"interruptType", "optionsBundle"}, {"questions", questions}}}}),
                   Ev("session.end",
                      {{"status", "awaiting_input"}, {"finishReason", "interrupt_pending"}})}});
      }
      if (!Text(body, "modelType").empty()) c.modelType = Text(body, "modelType");
      // Setting planningChat is what puts the plan into its planning phase. The mark and the count
      // are reset with it so that Tick() measures from now.
      p.planningChat = c.id;
      p.mark = Pace::Mark();
      p.steps = 0;
      p.core["lastPlanningChatId"] = c.id;
      p.core["lastPlanningAgentRunId"] = c.runId;
      p.core["lastAgentRunId"] = c.runId;
    }
    return JSONAnswer(200, PlanJSON(p));
  });
  on.On("GET", "/api/v1/quests/{revuz_id}", [](State& s, const LoggedRequest&, const Params& p) {
    PlanRec* plan = FindPlan(s, p["revuz_id"]);
    if (!plan) return PlanNotFound();
    // As with chats, the answer is made first and the step taken after it, so each state of the
    // planning or the build is seen by one read before it passes.
    Answer a = JSONAnswer(200, FullPlanJSON(*plan));
    AdvancePlan(s, *plan);
    return a;
  });
  on.On("DELETE", "/api/v1/quests/{revuz_id}", [](State& s, const LoggedRequest&, const Params& p) {
    auto it = std::find_if(s.plans.begin(), s.plans.end(),
                           [&](const PlanRec& x) { return x.core["id"] == p["revuz_id"]; });
    if (it == s.plans.end()) return PlanNotFound();
    // A running build has a chat and a queue that point to the plan, so it has to be stopped
    // first. The chats of a deleted plan remain readable.
    if (it->building) return Conflict("Stop the build of this quest before deleting it");
    s.plans.erase(it);
    return NoContent();
  });
  on.On("GET", "/api/v1/quests/{revuz_id}/planning",
        [](State& s, const LoggedRequest&, const Params& p) {
          PlanRec* plan = FindPlan(s, p["revuz_id"]);
          if (!plan) return PlanNotFound();
          return JSONAnswer(200, PlanningJSON(*plan));
        });
  on.On("POST", "/api/v1/quests/{revuz_id}/generate-name",
        [](State& s, const LoggedRequest&, const Params& p) {
          PlanRec* plan = FindPlan(s, p["revuz_id"]);
          if (!plan) return PlanNotFound();
          // Makes the name again from the prompt by the same rule as at creation, so a name that
          // the user gave is replaced.
          plan->core["name"] = TitleOf(plan->core["planningPrompt"]);
          plan->core["updatedAt"] = Now();
          return JSONAnswer(200, PlanJSON(*plan));
        });
  on.On("GET", "/api/v1/quests/{revuz_id}/download",
        [](State& s, const LoggedRequest&, const Params& p) {
          PlanRec* plan = FindPlan(s, p["revuz_id"]);
          if (!plan) return PlanNotFound();
          Answer a = Answer::Text(200, PlanMarkdown(*plan));
          a.contentType = "text/markdown; charset=utf-8";
          return a;
        });
  on.On("POST", "/api/v1/quests/{revuz_id}/coding/start",
        [](State& s, const LoggedRequest& r, const Params& p) {
          PlanRec* plan = FindPlan(s, p["revuz_id"]);
          if (!plan) return PlanNotFound();
          json body = BodyJSON(r);
          // The body may be left out, and one that does not parse reads as null and is accepted as
          // well; only valid JSON of another kind, such as a list, is refused.
          if (!body.is_null() && !body.is_object())
            return Invalid(json::array({Missing("", nullptr)}));
          if (plan->building) return Conflict("A build of this quest is already running");
          if (plan->tasks.empty())
            return Conflict("The quest has no tasks yet; let its planning finish first");
          // Counts agent tasks only, so a plan whose single pending task is a person's is refused
          // too. This guarantees that StartBuild() finds a task to set running.
          if (!AnyTask(*plan, {"pending"})) {
            return Conflict("Every task of this quest has been built; resume or retry instead");
          }
          ChatRec& c = StartBuild(s, *plan, {"pending"});
          return JSONAnswer(200, {{"chatId", c.id}, {"agentType", c.agentType}});
        });
  on.On("POST", "/api/v1/quests/{revuz_id}/coding/cancel",
        [](State& s, const LoggedRequest&, const Params& p) {
          PlanRec* plan = FindPlan(s, p["revuz_id"]);
          if (!plan) return PlanNotFound();
          if (!plan->building) return Conflict("No build of this quest is running");
          std::string at = Now();
          // The running task becomes "stopped" and the waiting ones fall back to "pending", as
          // they had not begun. A resume takes both kinds, so the build goes on with the stopped
          // task first.
          for (json& t : plan->tasks) {
            if (t["agentStatus"] == "running") SetAgentStatus(t, "stopped", at);
            if (t["agentStatus"] == "queued") SetAgentStatus(t, "pending", at);
          }
          plan->building = false;
          // The build's chat is cancelled at the same time as the plan, so neither shows work that
          // no longer goes on. The chat may have ended already by being polled, and then stays as
          // it is.
          if (ChatRec* c = CodingChat(s, *plan)) CancelTurn(s, *c, at);
          plan->core["updatedAt"] = at;
          return NoContent();
        });
  on.On("POST", "/api/v1/quests/{revuz_id}/coding/continue",
        [](State& s, const LoggedRequest&, const Params& p) {
          PlanRec* plan = FindPlan(s, p["revuz_id"]);
          if (!plan) return PlanNotFound();
          if (plan->building) return Conflict("A build of this quest is already running");
          if (!AnyTask(*plan, {"stopped", "failed"}))
            return Conflict("Nothing to resume: no task of this quest stopped or failed");
          // "pending" is in the list so that the tasks behind the stopped one are queued again;
          // finished tasks are not repeated. A new chat is created for the resumed build, while
          // the changeset stays the plan's.
          ChatRec& c = StartBuild(s, *plan, {"stopped", "failed", "pending"});
          return JSONAnswer(200,
                            {{"id", c.runId}, {"agentType", c.agentType}, {"status", "running"}});
        });

  // Tasks are addressed without their plan, so the plans are searched in turn. Both pointers come
  // back, because sending a task needs the plan's `building` flag and deleting one needs its list.
  // They are null together when the ID is unknown.
  auto findTask = [](State& s, const std::string& id) -> std::pair<PlanRec*, json*> {
    for (PlanRec& p : s.plans) {
      for (json& t : p.tasks) {
        if (t["id"] == id) return {&p, &t};
      }
    }
    return {nullptr, nullptr};
  };
  on.On("GET", "/api/v1/tasks", [](State& s, const LoggedRequest& r, const Params&) {
    std::string project = r.Param("projectId"), plan = r.Param("revuzId");
    std::vector<json> all;
    for (const PlanRec& p : s.plans) {
      if (!project.empty() && p.core["projectId"] != project) continue;
      if (!plan.empty() && p.core["id"] != plan) continue;
      for (const json& t : p.tasks) all.push_back(TaskJSON(p, t));
    }
    return JSONAnswer(200, PageOf(all, r));
  });
  on.On("PATCH", "/api/v1/tasks/{task_id}",
        [findTask](State& s, const LoggedRequest& r, const Params& p) {
          auto [plan, task] = findTask(s, p["task_id"]);
          if (!task) return NotFound("Task not found");
          json body = BodyJSON(r);
          if (auto bad = Require(body, {})) return *bad;
          if (auto bad = OneOf(body, "taskStatus", {"todo", "complete", "skipped"})) return *bad;
          // An agent works from the text of its task, so neither a running nor a queued one may
          // change under it. The fallback in the message is to stop the build, which turns queued
          // tasks back to "pending" and makes them editable.
          if ((*task)["agentStatus"] == "running" || (*task)["agentStatus"] == "queued") {
            return Conflict("The task is being built; stop the build before editing it");
          }
          // The members a client may change; others in the body are ignored without an error. A
          // null is ignored too, so a text can be replaced but not removed.
          for (const char* k : {"name", "prompt", "description", "taskStatus"}) {
            if (Has(body, k)) (*task)[k] = body[k];
          }
          (*task)["updatedAt"] = Now();
          return JSONAnswer(200, TaskJSON(*plan, *task));
        });
  on.On("DELETE", "/api/v1/tasks/{task_id}",
        [findTask](State& s, const LoggedRequest&, const Params& p) {
          auto [plan, task] = findTask(s, p["task_id"]);
          if (!task) return NotFound("Task not found");
          if ((*task)["agentStatus"] == "running" || (*task)["agentStatus"] == "queued") {
            return Conflict("The task is being built; stop the build before deleting it");
          }
          // std::find compares whole documents, and as each holds a unique ID, the match is the
          // task itself. The erase invalidates `task`, which is not used after it.
          plan->tasks.erase(std::find(plan->tasks.begin(), plan->tasks.end(), *task));
          return NoContent();
        });
}

// The seven kinds of card an agent can raise, as the documents name them.
constexpr const char* kCardTypes[] = {"deleteRule",    "discoveryApproval", "editRule",
                                      "optionsBundle", "startDiscoveryFix", "startFix",
                                      "startScan"};

// The kind of card a maintenance chat's message asks for: the kind it names,
// else a scan when the talk is of scanning or of what to do next; empty for
// none.
std::string CardAskedFor(const std::string& message) {
  // The names are matched with their exact letter case, and the order of kCardTypes decides for a
  // message that names two: "startFix, then deleteRule" gives "deleteRule".
  for (const char* type : kCardTypes) {
    if (message.find(type) != std::string::npos) return type;
  }
  // Tested after the names, so a message that names a card is not turned into a scan by the word
  // "next". The default message of a maintenance chat ends in "what to do next" and so raises a
  // "startScan" card.
  if (ContainsFold(message, "scan") || ContainsFold(message, "next")) return "startScan";
  return "";
}

// One issue as a fix card lists it.
json FixCardIssue(const json& d) {
  // A fixed extract of the issue, copied when the card is built; later changes of the issue do not
  // show on a card that is already waiting.
  return {{"issueId", d["id"]},
          {"displayId", d["displayId"]},
          {"name", d["name"]},
          {"severity", d["severity"]},
          {"complexityOfFix", d["complexityOfFix"]},
          {"filePath", d["filePath"]},
          {"lineStart", d["lineStart"]},
          {"lineEnd", d["lineEnd"]}};
}

// The turn that ends on a card of the kind asked for, about the project's
// rules and open issues; c remembers what approving it changes.
Stage CardStage(State& s, ChatRec& c, const std::string& type) {
  const std::string& project = c.projectId;
  // The same "int-" ID is written into the data here and into the event below; the respond route
  // compares the answer's interruptId with the event's.
  json data = {{"interruptId", "int-" + c.id}, {"interruptType", type}};
  std::string ask;
  std::vector<const json*> rules;
  for (const json& rule : s.rules) {
    if (rule["projectId"] == project) rules.push_back(&rule);
  }
  json issues = json::array();
  for (const IssueRec& i : s.issues) {
    // Archived issues and those in the done lane are left out. Issues whose fix is running are
    // still listed, since they are open and not done.
    if (i.doc["projectId"] == project && i.doc["status"] == "open" && i.doc["lane"] != "done") {
      issues.push_back(FixCardIssue(i.doc));
    }
  }
  if (type == "deleteRule") {
    json list = json::array();
    // Proposes the project's newest rule. In a project without rules the card has an empty list
    // and no rule is remembered, so approving it deletes nothing.
    if (!rules.empty()) {
      const json& r = *rules.back();
      list.push_back({{"ruleId", r["id"]},
                      {"displayId", r["displayId"]},
                      {"name", r["name"]},
                      {"description", Text(r, "markdown")}});
      c.cardRuleID = Text(r, "id");
    }
    data["rules"] = list;
    ask = "This rule no longer matches the code. Shall I delete it?";
  } else if (type == "discoveryApproval") {
    data["pendingExperimentIds"] = json::array({"6651e1000000000000000003"});
    data["message"] = "Queue the proposed experiment?";
    ask = "I proposed an experiment; shall I queue it?";
  } else if (type == "editRule") {
    // Works on the oldest rule, while deletion takes the newest. The new text is the old one with
    // a sentence added; without a rule the original is null and the text is the added sentence
    // alone.
    const json* r = rules.empty() ? nullptr : rules.front();
    std::string original = r ? Text(*r, "markdown") : "";
    c.cardRuleID = r ? Text(*r, "id") : "";
    c.cardMarkdown = original + "\nAlso flag the same pattern in generated code.\n";
    data["originalMarkdown"] = r ? json(original) : json(nullptr);
    data["modifiedMarkdown"] = c.cardMarkdown;
    ask = "I suggest widening this rule.";
  } else if (type == "optionsBundle") {
    // The second question has no choices, which makes it one to be answered in free text. It lets
    // a client try both forms on one card.
    data["questions"] =
        json::array({{{"question", "Which issues matter most?"},
                      {"choices", json::array({"Security first", "Correctness first"})}},
                     {{"question", "Anything to leave alone?"}, {"choices", json::array()}}});
    ask = "Two questions before I go on.";
  } else if (type == "startDiscoveryFix") {
    data["issues"] = issues;
    data["numVersions"] = 3;
    data["runnerName"] = "default";
    data["executionMode"] = nullptr;
    ask = "A discovery run could try several fixes of these issues. Shall I start one?";
  } else if (type == "startFix") {
    data["issues"] = issues;
    ask = "Shall I start fixes for these issues?";
  } else {
    // The remaining kind, "startScan". The rules are listed in the order they were added, which is
    // also the order in which an approved scan records them.
    json list = json::array();
    for (const json* rule : rules) {
      list.push_back(
          {{"id", (*rule)["id"]}, {"displayId", (*rule)["displayId"]}, {"name", (*rule)["name"]}});
    }
    data["rules"] = list;
    ask = "A fresh scan would show what is still open. Shall I start one with these rules?";
  }
  // The turn ends in "awaiting_input" with the card as the event before session.end. No further
  // stage follows, so the chat waits until it is answered or cancelled.
  return {
      "awaiting_input",
      "interrupt_pending",
      {Ev("assistant.delta", {{"delta", ask}}),
       Ev("interrupt.start", {{"id", "int-" + c.id}, {"data", data}}),
       Ev("session.end", {{"status", "awaiting_input"}, {"finishReason", "interrupt_pending"}})}};
}

void InstallIssues(const Routes& on) {
  on.On("GET", "/api/v1/projects/{project_id}/issues",
        [](State& s, const LoggedRequest& r, const Params& p) {
          if (ProjectName(*s.world, p["project_id"]).empty()) return NotFound("Project not found");
          struct Filter {
            const char* param;
            const char* member;
          };
          // Filters that compare a member exactly; adding one takes a single line. They combine
          // with "and". Text() reads a null member as empty, so an issue without a changeset does
          // not match any changesetId asked for.
          const Filter exact[] = {
              {"ruleId", "ruleId"},         {"scanId", "scanId"},
              {"severity", "severity"},     {"validity", "validity"},
              {"fixStatus", "fixStatus"},   {"lane", "lane"},
              {"syncStatus", "syncStatus"}, {"complexityOfFix", "complexityOfFix"},
              {"sizeOfFix", "sizeOfFix"},   {"changesetId", "changesetId"}};
          std::string display = r.Param("displayId"), search = r.Param("search"),
                      status = r.Param("status"), prefix = r.Param("pathPrefix");
          std::vector<json> all;
          for (const IssueRec& i : s.issues) {
            const json& d = i.doc;
            if (d["projectId"] != p["project_id"]) continue;
            bool keep = true;
            for (const Filter& f : exact) {
              std::string v = r.Param(f.param);
              if (!v.empty() && Text(d, f.member) != v) keep = false;
            }
            // Together with the length test that follows, this is an equality that ignores letter
            // case: "iss-1" finds ISS-1, and the length keeps ISS-10 out.
            if (!display.empty() && !ContainsFold(d["displayId"].get<std::string>(), display))
              keep = false;
            if (!display.empty() && d["displayId"].get<std::string>().size() != display.size())
              keep = false;
            // "all" is the same as sending no status: archived issues are listed too, as nothing
            // hides them by default.
            if (!status.empty() && status != "all" && d["status"] != status) keep = false;
            // rfind with position 0 tests only the start of the path, so "src/" matches
            // "src/number.c" but not "lib/src/number.c".
            if (!prefix.empty() && Text(d, "filePath").rfind(prefix, 0) != 0) keep = false;
            if (!search.empty() && !ContainsFold(Text(d, "name"), search) &&
                !ContainsFold(Text(d, "description"), search)) {
              keep = false;
            }
            if (keep) all.push_back(IssueJSON(d));
          }
          std::string sort = r.Param("sort");
          auto rank = [](const json& d) {
            static const std::vector<std::string> order = {"critical", "high", "medium", "low",
                                                           "info"};
            // An unknown severity is not found, so its rank is the size of the list, 5, and it
            // sorts after "info" (4). Ascending order therefore puts the critical issues first.
            auto it = std::find(order.begin(), order.end(), Text(d, "severity"));
            return static_cast<int>(it - order.begin());
          };
          if (sort == "severity") {
            std::stable_sort(all.begin(), all.end(),
                             [&](const json& a, const json& b) { return rank(a) < rank(b); });
          } else if (sort == "updatedAt" || sort == "createdAt") {
            // The parameter doubles as the member's name, which is why only the two names tested
            // above may get here. The times compare as texts.
            std::stable_sort(all.begin(), all.end(), [&](const json& a, const json& b) {
              return Text(a, sort.c_str()) < Text(b, sort.c_str());
            });
          }
          // Applied to the finished order, ties included, and also when no sort was asked for:
          // "desc" alone lists the newest issues first.
          if (r.Param("sortOrder") == "desc") std::reverse(all.begin(), all.end());
          return JSONAnswer(200, PageOf(all, r));
        });
  on.On("GET", "/api/v1/issues/{issue_id}", [](State& s, const LoggedRequest&, const Params& p) {
    IssueRec* i = FindIssue(s, p["issue_id"]);
    if (!i) return NotFound("Issue not found");
    // The step of a running fix comes after the answer is built. The first two reads after a fix
    // was started still show "in_progress", the third shows "done" with the changeset.
    Answer a = JSONAnswer(200, IssueJSON(i->doc));
    AdvanceFix(s, *i);
    return a;
  });
  on.On("PATCH", "/api/v1/issues/{issue_id}",
        [](State& s, const LoggedRequest& r, const Params& p) {
          IssueRec* i = FindIssue(s, p["issue_id"]);
          if (!i) return NotFound("Issue not found");
          json body = BodyJSON(r);
          if (auto bad = Require(body, {})) return *bad;
          const std::vector<std::string> sizes = {"small", "medium", "large"};
          if (auto bad = OneOf(body, "status", {"open", "closed"})) return *bad;
          if (auto bad = OneOf(body, "validity", {"not_set", "true_positive", "false_positive"}))
            return *bad;
          if (auto bad = OneOf(body, "severity", {"critical", "high", "medium", "low", "info"}))
            return *bad;
          if (auto bad = OneOf(body, "sizeOfFix", sizes)) return *bad;
          if (auto bad = OneOf(body, "complexityOfFix", sizes)) return *bad;
          // The fix will set the outcome itself, so archiving or judging the issue has to wait for
          // it. Severity, sizes and the name may be changed meanwhile.
          if (i->doc["fixStatus"] == "in_progress" &&
              (Has(body, "status") || Has(body, "validity"))) {
            return Conflict(i->doc["displayId"].get<std::string>() +
                            " is being fixed; wait for the fix to finish");
          }
          // The lane and the fix status are not in this list, so a body that holds them has no
          // effect on them. Lanes change by the transitions route, which checks the move and
          // records it.
          for (const char* k : {"name", "severity", "sizeOfFix", "complexityOfFix", "confidence",
                                "status", "validity", "changesetId"}) {
            if (Has(body, k)) i->doc[k] = body[k];
          }
          i->doc["updatedAt"] = Now();
          return JSONAnswer(200, IssueJSON(i->doc));
        });
  on.On("GET", "/api/v1/issues/{issue_id}/transitions",
        [](State& s, const LoggedRequest& r, const Params& p) {
          IssueRec* i = FindIssue(s, p["issue_id"]);
          if (!i) return NotFound("Issue not found");
          // The [] of the map creates an empty list for an issue that was not moved yet, so the
          // answer is an empty page and no error.
          const std::vector<json>& all = s.transitions[p["issue_id"]];
          int page = IntParam(r, "page", 1), perPage = IntParam(r, "perPage", 20);
          json list = json::array();
          // Pages count from 1: page 2 of 20 runs from index 20 to 39. A page past the end leaves
          // the loop at once, and "total" still tells how many there are.
          for (size_t k = static_cast<size_t>((page - 1) * perPage);
               k < all.size() && k < static_cast<size_t>(page * perPage); ++k) {
            list.push_back(all[k]);
          }
          return JSONAnswer(
              200,
              {{"transitions", list}, {"page", page}, {"perPage", perPage}, {"total", all.size()}});
        });
  on.On("POST", "/api/v1/issues/{issue_id}/transitions",
        [](State& s, const LoggedRequest& r, const Params& p) {
          IssueRec* i = FindIssue(s, p["issue_id"]);
          if (!i) return NotFound("Issue not found");
          json body = BodyJSON(r);
          if (auto bad = Require(body, {"toLane"})) return *bad;
          // The two checks come before the conversions below, so a lane outside kLanes or an
          // unknown source is answered with a 422 that lists the allowed values.
          if (auto bad = OneOf(body, "toLane", kLanes)) return *bad;
          if (auto bad = OneOf(body, "source", {"manual", "local_agent"})) return *bad;
          std::string lane = body["toLane"], source = body.value("source", "manual");
          // The board refuses a move to the lane an issue is already in.
          if (lane == i->doc["lane"]) {
            return Conflict(i->doc["displayId"].get<std::string>() + " is already in " + lane);
          }
          {
            // Asked with the real source, while the offered lanes assumed a local agent. A manual
            // drag of an issue with a changeset to done is refused at this point although the lane
            // was listed.
            std::string refusal = MoveRefusal(i->doc, lane, source);
            if (!refusal.empty()) return Conflict(refusal);
            std::string at = Now();
            Move(s, i->doc, lane, source, at);
            // Remembers who closed the issue: "manual" or "local_agent" here, "fix" when a
            // platform or discovery fix did it.
            if (lane == "done") i->doc["doneSource"] = source;
            // The user's own coding agent taking an issue on, and finishing
            // it, is a fix attempt of its own.
            if (source == "local_agent" && lane == "in_progress") {
              // The run is opened, but the issue's own fixStatus is not set. If it were
              // "in_progress", MoveRefusal() would block the agent's later report that it is done.
              // The branch below closes this run on the next move: done in the done lane,
              // cancelled in any other.
              NewFixRun(s, i->doc, "local_agent", at);
            } else if (json* run = ActiveFixRun(s, i->doc); run &&
                                                            (*run)["kind"] == "local_agent" &&
                                                            (*run)["fixStatus"] == "in_progress") {
              (*run)["fixStatus"] = lane == "done" ? "done" : "cancelled";
              (*run)["updatedAt"] = at;
            }
            // Back in the first lane the issue has not been judged, so the earlier verdict is
            // taken off with the move.
            if (lane == "untriaged") i->doc["validity"] = "not_set";
          }
          return JSONAnswer(200, IssueJSON(i->doc));
        });
  on.On("GET", "/api/v1/issues/{issue_id}/fix-runs",
        [](State& s, const LoggedRequest&, const Params& p) {
          if (!FindIssue(s, p["issue_id"])) return NotFound("Issue not found");
          // The runs are listed in the order they were started, ended attempts included;
          // "isActive" marks the one that counts now.
          json runs = json::array();
          for (const json& f : s.fixRuns) {
            if (f["issueId"] == p["issue_id"]) runs.push_back(f);
          }
          return JSONAnswer(200, {{"runs", runs}});
        });

  // The issues a fix request names: all known and fixable, else the answer.
  auto fixable = [](State& s, const json& body,
                    std::vector<IssueRec*>& out) -> std::optional<Answer> {
    if (auto bad = Require(body, {"issueIds"})) return *bad;
    if (!body["issueIds"].is_array() || body["issueIds"].empty()) {
      return Invalid(
          json::array({{{"type", "too_short"},
                        {"loc", {"body", "issueIds"}},
                        {"msg", "List should have at least 1 item after validation, not 0"},
                        {"input", body["issueIds"]}}}));
    }
    // The whole list is checked before the caller changes anything, so one bad ID refuses the
    // request and no fix is started for the others. The collected pointers stay valid because
    // issues are not erased.
    for (const json& id : body["issueIds"]) {
      IssueRec* i = FindIssue(s, id.is_string() ? id.get<std::string>() : "");
      if (!i) return NotFound("Issue " + id.dump() + " not found");
      json a = IssueAffordances(i->doc);
      // A first fix, a retry and another fix of a finished issue are all let in; what remains is
      // an issue that is being fixed, is archived, or lies in done without a fix.
      if (!a["canFix"] && !a["canRetryFix"] && !a["canFixAgain"]) {
        return Conflict(i->doc["displayId"].get<std::string>() + " cannot be fixed now");
      }
      out.push_back(i);
    }
    return std::nullopt;
  };
  on.On("POST", "/api/v1/issues/fix", [fixable](State& s, const LoggedRequest& r, const Params&) {
    json body = BodyJSON(r);
    std::vector<IssueRec*> issues;
    if (auto bad = fixable(s, body, issues)) return *bad;
    json out = json::array();
    for (IssueRec* i : issues) {
      json& d = i->doc;
      std::string at = Now();
      // The chat is made first because its ID goes into both the run and the issue. Its own ending
      // is queued; AdvanceFix() plays it when the fix is done, so the two finish together unless
      // the chat was polled before.
      ChatRec& c =
          WorkChat(s, d["projectId"], "issue_coder", "Fix " + d["displayId"].get<std::string>(),
                   {{"task_type", "issue_coder"},
                    {"project_id", d["projectId"]},
                    {"issue_ids", json::array({d["id"]})},
                    {"changeset_id", nullptr},
                    {"model_id", body.value("modelId", json(nullptr))}},
                   "The fix is ready in a changeset.");
      NewFixRun(s, d, "platform", at);
      // NewFixRun() pushes the run and returns a copy, so the chat has to be linked on the stored
      // element.
      s.fixRuns.back()["chatId"] = c.id;
      d["fixStatus"] = "in_progress";
      d["fixChatId"] = c.id;
      // Results of an earlier fix are cleared. The issue may come from the done lane with an old
      // changeset, which should not pass for the result of the fix that is just starting.
      d["changesetId"] = nullptr;
      d["doneSource"] = nullptr;
      Move(s, d, "in_progress", "fix", at);
      // Reads and clock start over, or a second fix of the same issue would be done on its first
      // read.
      i->fixReads = 0;
      i->fixMark = Pace::Mark();
      out.push_back(IssueJSON(d));
    }
    return JSONAnswer(200, {{"issues", out}});
  });
  on.On("POST", "/api/v1/issues/fix/discovery",
        [fixable](State& s, const LoggedRequest& r, const Params&) {
          json body = BodyJSON(r);
          std::vector<IssueRec*> issues;
          if (auto bad = fixable(s, body, issues)) return *bad;
          // The mode goes on to the discovery run as given (benchmark, test, ...).
          if (Has(body, "executionMode") && !body["executionMode"].is_string()) {
            return Invalid(json::array({{{"type", "string_type"},
                                         {"loc", {"body", "executionMode"}},
                                         {"msg", "Input should be a valid string"},
                                         {"input", body["executionMode"]}}}));
          }
          // The run is the code-project service's, under an ID of its kind;
          // it starts there at the service's next request.
          std::string run = s.OID("6651d2e0");
          // One run takes all the issues. The task text names them in turn: "Fix ISS-1
          // (Out-of-bounds read in the number lexer) ISS-2 (...)".
          std::string task = "Fix";
          for (IssueRec* i : issues) {
            task += " " + Text(i->doc, "displayId") + " (" + Text(i->doc, "name") + ")";
          }
          // Only left as a request, because calling the discovery area from here would take the
          // locks in the wrong direction; that area picks it up by itself. The run's project is
          // that of the first issue, which exists, as an empty list was refused above.
          s.world->RequestRun({run, Text(issues.front()->doc, "projectId"), task});
          json out = json::array();
          for (IssueRec* i : issues) {
            std::string at = Now();
            // The kind "discovery" keeps AdvanceFix() away from these runs however often the issue
            // is read. The run ID stored next is what discoveryRunEnded() finds them by when the
            // outcome arrives.
            NewFixRun(s, i->doc, "discovery", at);
            s.fixRuns.back()["discoveryRunId"] = run;
            i->doc["fixStatus"] = "in_progress";
            Move(s, i->doc, "in_progress", "fix", at);
            out.push_back(IssueJSON(i->doc));
          }
          return JSONAnswer(200, {{"issues", out}, {"discoveryRunId", run}});
        });
  on.On("POST", "/api/v1/projects/{project_id}/issues/prompt",
        [](State& s, const LoggedRequest& r, const Params& p) {
          std::string project = p["project_id"];
          if (ProjectName(*s.world, project).empty()) return NotFound("Project not found");
          json body = BodyJSON(r);
          if (auto bad = Require(body, {"issueIds"})) return *bad;
          if (auto bad = OneOf(body, "target", {"local_agent", "platform"})) return *bad;
          std::vector<const json*> issues;
          // Each issue has to be in the project of the path; one of another project is reported as
          // not found. Nothing is changed by this route, it only composes a text.
          for (const json& id : body["issueIds"]) {
            IssueRec* i = FindIssue(s, id.is_string() ? id.get<std::string>() : "");
            if (!i || i->doc["projectId"] != project)
              return NotFound("Issue " + id.dump() + " not found");
            issues.push_back(&i->doc);
          }
          // Wording for one or several issues, then the project and the first seven digits of the
          // commit its work starts from, so the reader of the prompt can check out the same state.
          std::string prompt =
              (issues.size() == 1 ? std::string("Fix this issue in ")
                                  : "Fix these " + std::to_string(issues.size()) + " issues in ") +
              ProjectName(*s.world, project) + " (commit " +
              StartingCommit(*s.world, project).substr(0, 7) + ").\n";
          int n = 0;
          // Each issue takes four parts: number, display ID, name and severity on the first line,
          // then the file with its lines ("src/number.c:6-18"), then the description.
          for (const json* d : issues) {
            prompt += "\n" + std::to_string(++n) + ". " + Text(*d, "displayId") + " " +
                      Text(*d, "name") + " [" + Text(*d, "severity") + "]\n   " +
                      Text(*d, "filePath") + ":" + std::to_string((*d)["lineStart"].get<int>()) +
                      "-" + std::to_string((*d)["lineEnd"].get<int>()) + "\n   " +
                      Text(*d, "description") + "\n";
          }
          // A local agent has to report back by itself, so it is told how. The target defaults to
          // it, and a prompt for the platform leaves the sentence out.
          if (body.value("target", "local_agent") == "local_agent") {
            prompt += "\nWhen an issue is fixed, move it to done with the source local_agent.\n";
          }
          return JSONAnswer(200, {{"prompt", prompt}, {"issueCount", issues.size()}});
        });
  on.On("POST", "/api/v1/projects/{project_id}/maintain-chats",
        [](State& s, const LoggedRequest& r, const Params& p) {
          std::string project = p["project_id"];
          if (ProjectName(*s.world, project).empty()) return NotFound("Project not found");
          json body = OptionalBody(r);
          if (auto bad = Require(body, {})) return *bad;
          std::string message = Text(body, "initialMessage");
          // The default message contains "next", so a chat opened without a message raises the
          // card that proposes a scan.
          if (message.empty()) message = "Look at the open issues and suggest what to do next.";
          // The agent raises the card the message asks for; anything else it
          // simply answers.
          std::string card = CardAskedFor(message);
          ChatRec& c = NewChat(s, "", "", project, "maintain", message,
                               {{"task_type", "maintain"},
                                {"user_prompt", message},
                                {"project_id", project},
                                {"model_id", body.value("modelId", json(nullptr))}},
                               Now());
          // Here autoStart is a member of the body and not a query parameter as for other chats,
          // and it is off unless given. CardStage() runs before the turn starts and stores on the
          // chat what an approval will change.
          if (body.value("autoStart", false)) {
            StartTurn(s, c, UserMessage(c, message),
                      card.empty() ? Done(Reply(c, message)) : CardStage(s, c, card));
          } else {
            // The message is recorded, but the card asked for is not prepared; a later respond
            // call starts an ordinary turn.
            AddEvent(s, c, UserMessage(c, message)[0], c.createdAt);
          }
          return JSONAnswer(200, {{"chatId", c.id}, {"status", RunStatus(c.state)}});
        });
}

Answer ScanNotFound() {
  return NotFound("Scan not found");
}

WorkRec* FindScan(State& s, const std::string& project, const std::string& id) {
  // Both the ID and the project have to match, so a scan cannot be read or cancelled by the path
  // of another project.
  return FindIf(s.scans, [&](const WorkRec& w) {
    return w.doc["id"] == id && w.doc["projectId"] == project;
  });
}

// A read of a running scan: it finishes on the second, with one new issue.
// A scan or sync has ended in one of these.
bool WorkEnded(const json& doc) {
  // Used for scans and syncs alike. An ended record is not advanced any more and cannot be
  // cancelled.
  const std::string status = Text(doc, "status");
  return status == "done" || status == "failed" || status == "cancelled";
}

// A read of a scan under way (or the time since it began) moves it on: it
// is done on the second step.
void AdvanceScan(State& s, WorkRec& w, bool read) {
  // Protects a finished or cancelled scan from further reads: without it, each would add another
  // issue to the project.
  if (WorkEnded(w.doc)) return;
  if (read) ++w.reads;
  // The larger of the reads and the elapsed steps plus one decides. A scan that nobody reads is
  // done after one step of time, since 1 + 1 reaches 2; with an untimed pace the second read does
  // it.
  if (std::max(w.reads, s.world->pace.Steps(w.mark) + 1) < 2) return;
  std::string at = Now();
  std::string project = w.doc["projectId"];
  int found = 0;
  // The scan finds one issue, attributed to its first rule. If the rule has been deleted since the
  // scan began there is nothing to attribute it to, and the scan ends with none found.
  if (!w.doc["ruleIds"].empty()) {
    if (json* rule = FindRule(s, project, w.doc["ruleIds"][0])) {
      s.issues.push_back(
          {NewIssue(s, "", project, *rule, w.doc["id"], "Length read before the bounds check",
                    "medium", "src/buffer.c", 52,
                    "read_u32() reads the length field before checking that 4 bytes remain.", at),
           0});
      found = 1;
    }
  }
  w.doc["status"] = "done";
  w.doc["issuesFound"] = found;
  // Judged only when a target was set: with a target of 5 and one issue found, targetMet is false;
  // without a target it stays null.
  if (!w.doc["targetIssueCount"].is_null())
    w.doc["targetMet"] = found >= w.doc["targetIssueCount"].get<int>();
  w.doc["updatedAt"] = at;
  // The chat that belongs to the scan ends with it. A seeded scan has a null chatId, for which no
  // chat is found.
  if (ChatRec* c = FindChat(s, Text(w.doc, "chatId"))) Finish(s, *c);
}

// A sync under way is done on its second step (listings, or time): its
// issues are current again.
void AdvanceSync(State& s, WorkRec& w, bool read) {
  if (WorkEnded(w.doc)) return;
  if (read) ++w.reads;
  if (std::max(w.reads, s.world->pace.Steps(w.mark) + 1) < 2) return;
  std::string at = Now();
  w.doc["status"] = "done";
  w.doc["updatedAt"] = at;
  // Issues of the sync are marked as current, whatever they were. The lane, the verdict and the
  // fix are left as they are.
  for (const json& id : w.doc["issueIds"]) {
    if (IssueRec* i = FindIssue(s, id)) {
      i->doc["syncStatus"] = "current";
      i->doc["outdatedReason"] = nullptr;
    }
  }
  // The sync's record keeps the agent's run and no chat ID, so the chat is found by its run.
  if (ChatRec* c =
          FindIf(s.chats, [&](const ChatRec& x) { return x.runId == w.doc["agentRunId"]; })) {
    Finish(s, *c);
  }
}

void InstallScansAndSyncs(const Routes& on) {
  on.On("GET", "/api/v1/projects/{project_id}/issue-scans",
        [](State& s, const LoggedRequest& r, const Params& p) {
          if (ProjectName(*s.world, p["project_id"]).empty()) return NotFound("Project not found");
          std::string origin = r.Param("origin");
          std::vector<json> all;
          // Newest scans first. The document is copied into the answer before the scan takes its
          // step, so the list shows each one as it was when the request came. Finishing a scan
          // adds issues but no scans, so the iterator stays valid.
          for (auto it = s.scans.rbegin(); it != s.scans.rend(); ++it) {
            if (it->doc["projectId"] != p["project_id"]) continue;
            if (!origin.empty() && it->doc["origin"] != origin) continue;
            all.push_back(it->doc);
            // A listing is a read too: a waiting user lists the scans.
            AdvanceScan(s, *it, true);
          }
          return JSONAnswer(200, PageOf(all, r));
        });
  on.On("POST", "/api/v1/projects/{project_id}/issue-scans",
        [](State& s, const LoggedRequest& r, const Params& p) {
          std::string project = p["project_id"];
          if (ProjectName(*s.world, project).empty()) return NotFound("Project not found");
          json body = OptionalBody(r);
          if (auto bad = Require(body, {})) return *bad;
          json ids = json::array();
          // An absent, null or empty list means "all rules of the project". Named rules are
          // checked one by one, and the first unknown one refuses the request before any scan
          // exists.
          if (Has(body, "ruleIds") && body["ruleIds"].is_array() && !body["ruleIds"].empty()) {
            for (const json& id : body["ruleIds"]) {
              if (!id.is_string() || !FindRule(s, project, id)) {
                return NotFound("Rule " + id.dump() + " not found in this project");
              }
              ids.push_back(id);
            }
          } else {
            for (const json& rule : s.rules) {
              if (rule["projectId"] == project) ids.push_back(rule["id"]);
            }
          }
          // Can only be reached without named rules, in a project that has none. A scan without
          // rules could not find anything, so it is refused.
          if (ids.empty())
            return Conflict("The project has no rules to scan with; add or import rules first");
          // Made before the chat, because the chat's input names the scan, and the scan's record
          // in turn names the chat.
          std::string id = s.UUID("8e1f3a2c");
          std::string focus = Text(body, "userPrompt");
          ChatRec& c = WorkChat(
              s, project, "scan_v2", "Scan " + ProjectName(*s.world, project),
              {{"task_type", "scan_v2"},
               {"user_prompt", focus.empty() ? "Scan the project against its rules." : focus},
               {"project_id", project},
               {"scan_id", id},
               {"rule_ids", ids}},
              "The scan is complete.");
          std::string at = Now();
          // The commit is the one asked for, else the one the project's work starts from now. The
          // record begins with 0 reads, and the answer below shows it as "in_progress" without
          // counting as a read.
          s.scans.push_back({{{"id", id},
                              {"projectId", project},
                              {"origin", "agentic"},
                              {"chatId", c.id},
                              {"status", "in_progress"},
                              {"ruleIds", ids},
                              {"modelId", body.value("modelId", json(nullptr))},
                              {"commitSha", Text(body, "commitSha").empty()
                                                ? json(StartingCommit(*s.world, project))
                                                : body["commitSha"]},
                              {"targetIssueCount", body.value("targetIssueCount", json(nullptr))},
                              {"issuesFound", 0},
                              {"targetMet", nullptr},
                              {"createdAt", at},
                              {"updatedAt", at}},
                             0});
          return JSONAnswer(200, s.scans.back().doc);
        });
  on.On("GET", "/api/v1/projects/{project_id}/issue-scans/{scan_id}",
        [](State& s, const LoggedRequest&, const Params& p) {
          WorkRec* w = FindScan(s, p["project_id"], p["scan_id"]);
          if (!w) return ScanNotFound();
          // The same order as for the other polled records: answer, then step. A scan read twice
          // still shows "in_progress" both times and is "done" on the third read.
          Answer a = JSONAnswer(200, w->doc);
          AdvanceScan(s, *w, true);
          return a;
        });
  on.On("POST", "/api/v1/projects/{project_id}/issue-scans/{scan_id}/cancel",
        [](State& s, const LoggedRequest&, const Params& p) {
          WorkRec* w = FindScan(s, p["project_id"], p["scan_id"]);
          if (!w) return ScanNotFound();
          // The refusal names the state the scan is in. Time is applied before the handler runs,
          // so a timed scan may have finished just before the cancel arrives.
          if (WorkEnded(w->doc)) {
            return Conflict("Scan " + p["scan_id"] + " is not running (" +
                            w->doc["status"].get<std::string>() + ")");
          }
          std::string at = Now();
          w->doc["status"] = "cancelled";
          w->doc["updatedAt"] = at;
          // The scan's agent stops with it; its chat ends as "cancelled" at the same time. If that
          // chat has already finished, it is left so.
          if (ChatRec* c = FindChat(s, Text(w->doc, "chatId"))) CancelTurn(s, *c, at);
          return JSONAnswer(200, w->doc);
        });
  on.On("GET", "/api/v1/projects/{project_id}/issue-syncs",
        [](State& s, const LoggedRequest& r, const Params& p) {
          if (ProjectName(*s.world, p["project_id"]).empty()) return NotFound("Project not found");
          std::vector<json> all;
          for (auto it = s.syncs.rbegin(); it != s.syncs.rend(); ++it) {
            if (it->doc["projectId"] != p["project_id"]) continue;
            // Copied before the step, as in the list of scans. There is no read of a single sync,
            // so this listing is what moves one on, beside the clock.
            all.push_back(it->doc);
            AdvanceSync(s, *it, true);
          }
          return JSONAnswer(200, PageOf(all, r));
        });
  on.On("POST", "/api/v1/projects/{project_id}/issue-syncs",
        [](State& s, const LoggedRequest& r, const Params& p) {
          std::string project = p["project_id"];
          if (ProjectName(*s.world, project).empty()) return NotFound("Project not found");
          json body = OptionalBody(r);
          if (auto bad = Require(body, {})) return *bad;
          json ids = json::array();
          if (Has(body, "issueIds") && body["issueIds"].is_array() && !body["issueIds"].empty()) {
            // A named issue may be archived, as long as it belongs to the project; without names
            // the sync covers just the open ones.
            for (const json& id : body["issueIds"]) {
              IssueRec* i = FindIssue(s, id.is_string() ? id.get<std::string>() : "");
              if (!i || i->doc["projectId"] != project)
                return NotFound("Issue " + id.dump() + " not found");
              ids.push_back(id);
            }
          } else {
            for (const IssueRec& i : s.issues) {
              if (i.doc["projectId"] == project && i.doc["status"] == "open")
                ids.push_back(i.doc["id"]);
            }
          }
          // The chat is started first because the record needs its run ID; AdvanceSync() later
          // uses this ID to find the chat and end it.
          ChatRec& c =
              WorkChat(s, project, "issue_sync", "Sync issues",
                       {{"task_type", "issue_sync"}, {"project_id", project}, {"issue_ids", ids}},
                       "The issues are in sync with the code.");
          std::string at = Now();
          s.syncs.push_back({{{"id", s.UUID("4f6a8b7c")},
                              {"projectId", project},
                              {"agentRunId", c.runId},
                              {"issueIds", ids},
                              {"status", "in_progress"},
                              {"createdAt", at},
                              {"updatedAt", at}},
                             0});
          return JSONAnswer(200, s.syncs.back().doc);
        });
}

void InstallRules(const Routes& on) {
  on.On("GET", "/api/v1/projects/{project_id}/rules",
        [](State& s, const LoggedRequest& r, const Params& p) {
          if (ProjectName(*s.world, p["project_id"]).empty()) return NotFound("Project not found");
          std::string display = r.Param("displayId");
          std::vector<json> all;
          for (const json& rule : s.rules) {
            if (rule["projectId"] != p["project_id"]) continue;
            if (!display.empty() && !ContainsFold(rule["displayId"].get<std::string>(), display))
              continue;
            all.push_back(rule);
          }
          return JSONAnswer(200, PageOf(all, r));
        });
  on.On("POST", "/api/v1/projects/{project_id}/rules/markdown",
        [](State& s, const LoggedRequest& r, const Params& p) {
          std::string project = p["project_id"];
          if (ProjectName(*s.world, project).empty()) return NotFound("Project not found");
          json body = BodyJSON(r);
          if (auto bad = Require(body, {"mdDescription"})) return *bad;
          std::string md =
              body["mdDescription"].is_string() ? body["mdDescription"].get<std::string>() : "";
          // A given name wins over the heading, and a text without a "# " heading is accepted only
          // together with one. With neither, the rule could not be listed sensibly, so the answer
          // is a 422.
          std::string name = Text(body, "name").empty() ? RuleName(md) : Text(body, "name");
          if (name.empty()) {
            return Invalid(
                json::array({{{"type", "value_error"},
                              {"loc", {"body", "mdDescription"}},
                              {"msg", "Value error, the rule needs a '# ' heading that names it"},
                              {"input", body["mdDescription"]}}}));
          }
          return JSONAnswer(200, NewRule(s, "", project, md, name, Now(), true));
        });
  on.On("GET", "/api/v1/projects/{project_id}/rules/{rule_id}",
        [](State& s, const LoggedRequest&, const Params& p) {
          json* rule = FindRule(s, p["project_id"], p["rule_id"]);
          if (!rule) return NotFound("Rule not found");
          return JSONAnswer(200, *rule);
        });
  on.On("PATCH", "/api/v1/projects/{project_id}/rules/{rule_id}",
        [](State& s, const LoggedRequest& r, const Params& p) {
          json* rule = FindRule(s, p["project_id"], p["rule_id"]);
          if (!rule) return NotFound("Rule not found");
          json body = BodyJSON(r);
          if (auto bad = Require(body, {})) return *bad;
          // The name is the one member this route changes; the markdown has a route of its own,
          // and a body without a name is answered with the rule as it is. The heading in the
          // markdown is not rewritten to match.
          if (Has(body, "name")) {
            std::string name = body["name"].is_string() ? body["name"].get<std::string>() : "";
            if (name.empty()) {
              return Invalid(json::array({{{"type", "string_too_short"},
                                           {"loc", {"body", "name"}},
                                           {"msg", "String should have at least 1 character"},
                                           {"input", body["name"]},
                                           {"ctx", {{"min_length", 1}}}}}));
            }
            (*rule)["name"] = name;
            (*rule)["updatedAt"] = Now();
          }
          return JSONAnswer(200, *rule);
        });
  on.On("PATCH", "/api/v1/projects/{project_id}/rules/{rule_id}/markdown",
        [](State& s, const LoggedRequest& r, const Params& p) {
          json* rule = FindRule(s, p["project_id"], p["rule_id"]);
          if (!rule) return NotFound("Rule not found");
          json body = BodyJSON(r);
          if (auto bad = Require(body, {"mdDescription"})) return *bad;
          std::string md =
              body["mdDescription"].is_string() ? body["mdDescription"].get<std::string>() : "";
          (*rule)["markdown"] = md;
          // The name follows the new heading. If the new text has none, the old name is kept, so a
          // rule does not become nameless by an edit.
          if (!RuleName(md).empty()) (*rule)["name"] = RuleName(md);
          (*rule)["updatedAt"] = Now();
          return JSONAnswer(200, *rule);
        });
  on.On("DELETE", "/api/v1/projects/{project_id}/rules/{rule_id}",
        [](State& s, const LoggedRequest&, const Params& p) {
          // Both the rule and the project are tested, as in FindRule(). An iterator is needed here
          // because the rule is erased, which also ends the validity of references to other rules.
          auto it = std::find_if(s.rules.begin(), s.rules.end(), [&](const json& r) {
            return r["id"] == p["rule_id"] && r["projectId"] == p["project_id"];
          });
          if (it == s.rules.end()) return NotFound("Rule not found");
          s.rules.erase(it);
          return NoContent();
        });
  on.On("POST", "/api/v1/projects/{project_id}/rules/import-defaults",
        [](State& s, const LoggedRequest& r, const Params& p) {
          std::string project = p["project_id"];
          if (ProjectName(*s.world, project).empty()) return NotFound("Project not found");
          json body = OptionalBody(r);
          if (auto bad = Require(body, {})) return *bad;
          json defaults = DefaultRules();
          std::vector<json> chosen;
          // Naming none imports the whole set. The chosen rules are collected first, so an unknown
          // ID refuses the request before a rule has been created.
          if (Has(body, "defaultRuleIds") && !body["defaultRuleIds"].empty()) {
            for (const json& id : body["defaultRuleIds"]) {
              auto it = std::find_if(defaults.begin(), defaults.end(),
                                     [&](const json& d) { return d["id"] == id; });
              if (it == defaults.end()) return NotFound("Default rule " + id.dump() + " not found");
              chosen.push_back(*it);
            }
          } else {
            chosen.assign(defaults.begin(), defaults.end());
          }
          json created = json::array();
          for (const json& d : chosen) {
            // A rule of the same name counts as already there and is skipped, so the import can be
            // repeated. fastjson already has "No unchecked buffer reads", so importing the set
            // there creates the other two, and doing it again creates none. The test runs anew for
            // each rule, so an ID named twice is created once.
            bool present = std::any_of(s.rules.begin(), s.rules.end(), [&](const json& rule) {
              return rule["projectId"] == project && rule["name"] == d["name"];
            });
            if (!present)
              created.push_back(NewRule(s, "", project, d["markdown"], d["name"], Now(), true));
          }
          return JSONAnswer(200, {{"created", created}});
        });
  on.On("GET", "/api/v1/default-rules", [](State&, const LoggedRequest& r, const Params&) {
    json all = DefaultRules();
    return JSONAnswer(200, PageOf(std::vector<json>(all.begin(), all.end()), r));
  });
}

Answer ProfileNotFound() {
  return NotFound("Profile not found");
}

void InstallModels(const Routes& on) {
  on.On("GET", "/api/v1/providers", [](State&, const LoggedRequest&, const Params&) {
    return JSONAnswer(200, {{"items", Providers()}});
  });
  on.On("GET", "/api/v1/profiles", [](State& s, const LoggedRequest& r, const Params&) {
    std::vector<json> all;
    for (const json& p : s.profiles) all.push_back(ProfileJSON(s, p));
    return JSONAnswer(200, PageOf(all, r));
  });
  on.On("GET", "/api/v1/profiles/{profile_id}",
        [](State& s, const LoggedRequest&, const Params& p) {
          json* profile = FindProfile(s, p["profile_id"]);
          if (!profile) return ProfileNotFound();
          json out = ProfileJSON(s, *profile);
          // The service never sends a secret back: the credentials come masked.
          out["credentials"] = (*profile)["_credentials"];
          return JSONAnswer(200, out);
        });
  // 422 unless the credentials are of a kind the provider takes.
  auto checkCredentials = [](const json& provider, const json& creds) -> std::optional<Answer> {
    // A missing type reads as an empty text, which no provider lists, so it is refused too. The
    // error repeats only the type of what was sent, not the credentials, which keeps a secret out
    // of the answer.
    std::string type = Text(creds, "type");
    const json& types = provider["supportedCredentialTypes"];
    if (std::find(types.begin(), types.end(), type) != types.end()) return std::nullopt;
    return Invalid(json::array({{{"type", "value_error"},
                                 {"loc", {"body", "credentials"}},
                                 {"msg", "Value error, provider " + Text(provider, "id") +
                                             " does not take credentials of type '" + type + "'"},
                                 {"input", {{"type", type}}}}}));
  };
  auto providerOf = [](const std::string& id) -> json {
    // Returns a copy, because the list is built anew for each call and is gone afterwards. Null
    // stands for an unknown provider.
    for (const json& p : Providers()) {
      if (p["id"] == id) return p;
    }
    return nullptr;
  };
  on.On("POST", "/api/v1/profiles",
        [checkCredentials, providerOf](State& s, const LoggedRequest& r, const Params&) {
          json body = BodyJSON(r);
          if (auto bad = Require(body, {"name", "provider", "credentials"})) return *bad;
          // The provider is looked up before the credentials, since which types are acceptable
          // depends on it.
          json provider = providerOf(Text(body, "provider"));
          if (provider.is_null()) {
            return Invalid(json::array({{{"type", "value_error"},
                                         {"loc", {"body", "provider"}},
                                         {"msg", "Value error, unknown provider"},
                                         {"input", body["provider"]}}}));
          }
          if (auto bad = checkCredentials(provider, body["credentials"])) return *bad;
          // Only some providers need an address: a gateway without baseUrl gets a 422 of the
          // "missing" kind, an anthropic profile does not.
          if (provider["requiresBaseUrl"] == true && Text(body, "baseUrl").empty()) {
            return Invalid(json::array({Missing("baseUrl", body)}));
          }
          // Names are unique among profiles and compared exactly, letter case included.
          if (FindIf(s.profiles, [&](const json& p) { return p["name"] == body["name"]; })) {
            return Conflict("A profile named " + Text(body, "name") + " already exists");
          }
          std::string at = Now();
          // The credentials are masked on the way in, so what is stored can be sent back later.
          // sslVerify is on unless it is turned off in the body.
          s.profiles.push_back({{"id", s.OID("6690e7d4")},
                                {"name", body["name"]},
                                {"provider", body["provider"]},
                                {"baseUrl", body.value("baseUrl", json(nullptr))},
                                {"sslVerify", body.value("sslVerify", true)},
                                {"sslCert", body.value("sslCert", json(nullptr))},
                                {"cacheTtl", body.value("cacheTtl", json(nullptr))},
                                {"createdAt", at},
                                {"updatedAt", at},
                                {"_credentials", MaskedCredentials(body["credentials"])}});
          return JSONAnswer(200, ProfileJSON(s, s.profiles.back()));
        });
  on.On("PATCH", "/api/v1/profiles/{profile_id}",
        [checkCredentials, providerOf](State& s, const LoggedRequest& r, const Params& p) {
          json* profile = FindProfile(s, p["profile_id"]);
          if (!profile) return ProfileNotFound();
          json body = BodyJSON(r);
          if (auto bad = Require(body, {})) return *bad;
          // New credentials are checked against the provider the profile already has; the provider
          // itself cannot be changed here. They replace the old set as a whole, so a member that
          // is not sent again is gone.
          if (Has(body, "credentials")) {
            if (auto bad =
                    checkCredentials(providerOf(Text(*profile, "provider")), body["credentials"]))
              return *bad;
            (*profile)["_credentials"] = MaskedCredentials(body["credentials"]);
          }
          for (const char* k : {"name", "baseUrl", "sslVerify", "sslCert", "cacheTtl"}) {
            if (Has(body, k)) (*profile)[k] = body[k];
          }
          (*profile)["updatedAt"] = Now();
          // Each model carries a copy of its profile's name, so a rename has to reach the models
          // as well.
          for (json& m : s.models) {
            if (m["profile"]["id"] == (*profile)["id"]) m["profile"]["name"] = (*profile)["name"];
          }
          return JSONAnswer(200, ProfileJSON(s, *profile));
        });
  on.On("DELETE", "/api/v1/profiles/{profile_id}",
        [](State& s, const LoggedRequest&, const Params& p) {
          // The profile is erased last. Its models are removed by the ID from the path, and as
          // they live in another deque, the iterator to the profile is still valid then.
          auto it = std::find_if(s.profiles.begin(), s.profiles.end(),
                                 [&](const json& x) { return x["id"] == p["profile_id"]; });
          if (it == s.profiles.end()) return ProfileNotFound();
          // Its models go with it.
          s.models.erase(
              std::remove_if(s.models.begin(), s.models.end(),
                             [&](const json& m) { return m["profile"]["id"] == p["profile_id"]; }),
              s.models.end());
          s.profiles.erase(it);
          return NoContent();
        });
  on.On("GET", "/api/v1/profiles/{profile_id}/model-catalog",
        [](State& s, const LoggedRequest&, const Params& p) {
          json* profile = FindProfile(s, p["profile_id"]);
          if (!profile) return ProfileNotFound();
          return JSONAnswer(200, {{"items", Catalog(Text(*profile, "provider"))}});
        });
  on.On("POST", "/api/v1/profiles/{profile_id}/models/from-catalog",
        [](State& s, const LoggedRequest& r, const Params& p) {
          json* profile = FindProfile(s, p["profile_id"]);
          if (!profile) return ProfileNotFound();
          json body = BodyJSON(r);
          if (auto bad = Require(body, {"modelIds"})) return *bad;
          json catalog = Catalog(Text(*profile, "provider"));
          std::vector<json> entries;
          // First pass: each ID has to be in the catalogue of this profile's provider. Nothing is
          // registered until the whole list has passed, so an unknown ID leaves the models as they
          // were.
          for (const json& id : body["modelIds"]) {
            auto it = std::find_if(catalog.begin(), catalog.end(),
                                   [&](const json& c) { return c["modelId"] == id; });
            if (it == catalog.end())
              return NotFound("Model " + id.dump() + " is not in the catalogue of this profile");
            entries.push_back(*it);
          }
          json items = json::array();
          for (const json& e : entries) {
            // A model already registered under this profile is returned as it is and not added
            // again, so the request can be repeated and its answer still holds an item per ID
            // asked for.
            json* have = FindIf(s.models, [&](const json& m) {
              return m["profile"]["id"] == (*profile)["id"] && m["modelId"] == e["modelId"];
            });
            if (!have) {
              s.models.push_back(NewModel(s.OID("66a0f8e5"), *profile, e));
              have = &s.models.back();
            }
            items.push_back(*have);
          }
          return JSONAnswer(200, {{"items", items}});
        });
  on.On("GET", "/api/v1/models", [](State& s, const LoggedRequest& r, const Params&) {
    std::string profile = r.Param("profileId"), provider = r.Param("provider");
    std::vector<json> all;
    for (const json& m : s.models) {
      if (!profile.empty() && m["profile"]["id"] != profile) continue;
      if (!provider.empty() && m["profile"]["provider"] != provider) continue;
      all.push_back(m);
    }
    return JSONAnswer(200, PageOf(all, r));
  });
  on.On("POST", "/api/v1/models", [](State& s, const LoggedRequest& r, const Params&) {
    json body = BodyJSON(r);
    if (auto bad = Require(body, {"profileId", "modelId", "baseModelId", "displayName"}))
      return *bad;
    json* profile = FindProfile(s, Text(body, "profileId"));
    if (!profile) return ProfileNotFound();
    // The pair of profile and model ID has to be unique; the same model may be registered under
    // two profiles. Unlike the import from the catalogue, a repeat is an error here.
    if (FindIf(s.models, [&](const json& m) {
          return m["profile"]["id"] == body["profileId"] && m["modelId"] == body["modelId"];
        })) {
      return Conflict("Model " + Text(body, "modelId") +
                      " is already registered under this profile");
    }
    // The request body itself serves as the entry: Require() has made sure of the members that
    // NewModel() reads without a default.
    s.models.push_back(NewModel(s.OID("66a0f8e5"), *profile, body));
    return JSONAnswer(200, s.models.back());
  });
  on.On("GET", "/api/v1/models/presets", [](State& s, const LoggedRequest&, const Params&) {
    json rest = json::array(), local = json::array();
    // Finds the model registered for a tier. If it was deleted, the first model that is not local
    // takes its place, and with none left the tier is an empty object, so the answer keeps its
    // shape.
    auto tier = [&](const char* id) -> json {
      if (json* m = FindDoc(s.models, id)) return *m;
      for (const json& m : s.models) {
        if (m["profile"]["provider"] != "local") return m;
      }
      return json::object();
    };
    for (const json& m : s.models) {
      // The three tier models are not repeated; the others are split by whether a local runner
      // serves them.
      std::string id = m["id"];
      if (id == kModelHighID || id == kModelMediumID || id == kModelLowID) continue;
      (m["profile"]["provider"] == "local" ? local : rest).push_back(m);
    }
    // Kept because it is used twice: the medium tier also provides the default model. value()
    // gives an empty ID when the tier is an empty object.
    json medium = tier(kModelMediumID);
    return JSONAnswer(200, {{"highEffort", tier(kModelHighID)},
                            {"mediumEffort", medium},
                            {"lowEffort", tier(kModelLowID)},
                            {"rest", rest},
                            {"updatedAt", "2026-02-20T09:00:00Z"},
                            {"localModels", local},
                            {"defaultModelId", medium.value("id", "")}});
  });
  on.On("POST", "/api/v1/models/validate", [](State& s, const LoggedRequest& r, const Params&) {
    json body = BodyJSON(r);
    if (auto bad = Require(body, {"modelIds"})) return *bad;
    json out = json::array();
    // A verdict per ID, in the order asked. An unknown ID, or one that is no text, is reported as
    // an error in its own entry and does not fail the request.
    for (const json& id : body["modelIds"]) {
      if (FindDoc(s.models, id.is_string() ? id.get<std::string>() : "")) {
        out.push_back({{"modelId", id}, {"result", "success"}});
      } else {
        out.push_back({{"modelId", id}, {"result", "error"}, {"errorReason", "Model not found"}});
      }
    }
    return JSONAnswer(200, out);
  });
  on.On("GET", "/api/v1/models/{model_id}", [](State& s, const LoggedRequest&, const Params& p) {
    json* m = FindDoc(s.models, p["model_id"]);
    if (!m) return NotFound("Model not found");
    return JSONAnswer(200, *m);
  });
  on.On("PATCH", "/api/v1/models/{model_id}",
        [](State& s, const LoggedRequest& r, const Params& p) {
          json* m = FindDoc(s.models, p["model_id"]);
          if (!m) return NotFound("Model not found");
          json body = BodyJSON(r);
          if (auto bad = Require(body, {})) return *bad;
          // The model's profile is not among these, so a model cannot be moved to another one. A
          // null leaves a member as it is.
          for (const char* k : {"modelId", "baseModelId", "displayName", "maxInputTokens",
                                "maxOutputTokens", "defaultReasoningEffort"}) {
            if (Has(body, k)) (*m)[k] = body[k];
          }
          // Costs are stored as texts whichever way they were sent, and afterwards the flag for
          // missing costs is worked out again from the input cost, so giving that cost clears it.
          for (const char* k : {"inputCostPerToken", "outputCostPerToken",
                                "cacheReadInputTokenCost", "cacheCreationInputTokenCost"}) {
            if (Has(body, k)) (*m)[k] = CostText(body[k]);
          }
          (*m)["metadata"]["needsCostConfiguration"] = (*m)["inputCostPerToken"].is_null();
          return JSONAnswer(200, *m);
        });
  on.On("DELETE", "/api/v1/models/{model_id}", [](State& s, const LoggedRequest&, const Params& p) {
    auto it = std::find_if(s.models.begin(), s.models.end(),
                           [&](const json& m) { return m["id"] == p["model_id"]; });
    if (it == s.models.end()) return NotFound("Model not found");
    s.models.erase(it);
    return NoContent();
  });
}

// Moves on, by the time that has passed, everything under way: chat turns,
// scans, syncs, fixes, planning and builds. Every request runs it first.
void Tick(State& s) {
  const Pace& pace = s.world->pace;
  // With an untimed pace, progress is made by reads alone, which lets a test count its polls and
  // know the state it will see.
  if (!pace.timed) return;
  for (ChatRec& c : s.chats) {
    // A long pause may cover several steps, so the loop catches up. Advance() sets the mark to
    // now, which would lose the rest of the elapsed time; putting it to the time the step was due
    // keeps it. With steps of 100 ms and 250 ms gone, two stages are taken and the mark stands at
    // 200.
    while (!c.stages.empty() && pace.Steps(c.mark) >= 1) {
      int64_t due = c.mark + pace.step.count();
      Advance(s, c);
      c.mark = due;
    }
  }
  // These pass read = false, so that only time counts: a request for something else must not be
  // taken for a poll of this scan, sync or fix. A scan that ends here may add an issue, which the
  // later loop passes over because no fix runs on it.
  for (WorkRec& w : s.scans) AdvanceScan(s, w, false);
  for (WorkRec& w : s.syncs) AdvanceSync(s, w, false);
  for (IssueRec& i : s.issues) AdvanceFix(s, i, false);
  for (PlanRec& p : s.plans) {
    // `steps` also counts the reads that moved the plan, so time only makes up what reads have not
    // done yet. After two quick reads of a build, the clock takes its next step when a third has
    // elapsed. The loop ends early when the planning agent waits for an answer.
    while ((p.building || !p.planningChat.empty()) && p.steps < pace.Steps(p.mark)) {
      if (!AdvancePlan(s, p)) break;
    }
  }
}

}  // namespace

void InstallBackend(Router& api, std::shared_ptr<World> world) {
  // Shared by the closures of the routes, which keep it alive as long as the router holds them.
  auto st = std::make_shared<State>();
  // Set before seeding, because the issues and scans of SeedMaintenance() ask the world for the
  // commit of their project. No lock is needed yet: no route or callback knows the state before
  // this function goes on.
  st->world = world;
  SeedChats(*st);
  SeedPlans(*st);
  SeedMaintenance(*st);
  SeedModels(*st);
  // The agents of discovery runs: the code-project service starts one with
  // each run, and it works until the run is cancelled.
  std::weak_ptr<State> weak = st;
  // The state holds the world, so a callback in the world that held the state would form a cycle,
  // and neither would be freed; hence the weak pointer. These callbacks are called by the
  // discovery area and take this area's lock themselves, so the main API's own handlers must not
  // call them.
  world->startChat = [weak](const std::string& project, const std::string& agentType,
                            const std::string& title) {
    auto s = weak.lock();
    // When the state is gone, a pair of empty IDs tells the caller that there is no chat. The
    // return type is written out the same way in both places, since the lambda's type is deduced
    // from them.
    if (!s) return std::make_pair(std::string(), std::string());
    std::lock_guard<std::mutex> lock(s->mu);
    ChatRec& c = NewChat(*s, "", "", project, agentType, title,
                         {{"task_type", agentType}, {"project_id", project}}, Now());
    // Running with nothing queued, so polls and time leave it as it is. It ends by endChat() or by
    // a cancel, and takes instructions in between if its type is "discovery".
    Enter(*s, c, Stage{"running", "", {Ev("session.start", {{"agentType", agentType}})}}, Now());
    return std::make_pair(c.id, c.runId);
  };
  // A fix in discovery ends with its run: done with the run's changeset
  // when the run completed, cancelled or failed as the run was.
  world->discoveryRunEnded = [weak](const std::string& run, bool completed,
                                    const std::string& changeset) {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard<std::mutex> lock(s->mu);
    for (json& f : s->fixRuns) {
      // Several issues may share one discovery run, so the loop goes through the whole list. A run
      // that has already ended is passed over, which makes a second report of the same end
      // harmless.
      if (f["discoveryRunId"] != run || f["fixStatus"] != "in_progress") continue;
      IssueRec* i = FindIssue(*s, f["issueId"].get<std::string>());
      std::string at = Now();
      std::string status = completed ? "done" : "cancelled";
      f["fixStatus"] = status;
      f["updatedAt"] = at;
      if (completed && !changeset.empty()) f["changesetId"] = changeset;
      // A fix run that a newer attempt has replaced gets its own outcome above, but the issue now
      // belongs to the newer one and must not be changed.
      if (!i || !f["isActive"].get<bool>()) continue;
      i->doc["fixStatus"] = status;
      if (completed) {
        // A completed run without a changeset still closes the issue, with null as its changeset,
        // so that an older value does not stay behind.
        i->doc["changesetId"] = changeset.empty() ? json(nullptr) : json(changeset);
        i->doc["doneSource"] = "fix";
        Move(*s, i->doc, "done", "fix", at);
      } else {
        // Without a result the issue goes back to "triaged" and not to "untriaged": the verdict on
        // it still holds, and the cancelled fix can be retried.
        Move(*s, i->doc, "triaged", "fix", at);
      }
    }
  };
  world->endChat = [weak](const std::string& id) {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard<std::mutex> lock(s->mu);
    ChatRec* c = FindChat(*s, id);
    // A chat that the user has cancelled stays cancelled, even if its discovery run reports its
    // end afterwards.
    if (!c || Terminal(c->state)) return;
    // The ending is put in place of the queue and played at once, so the same code that ends other
    // turns records the reply and the session end.
    c->stages = {Done("The discovery run is complete.")};
    Finish(*s, *c);
  };
  // Only now do the routes come into being, with the data seeded and the callbacks in place, so
  // the first request finds a complete state.
  Routes on{api, st};
  InstallChats(on);
  InstallPlans(on);
  InstallIssues(on);
  InstallScansAndSyncs(on);
  InstallRules(on);
  InstallModels(on);
}

}  // namespace fake::data

// The hostile answers of the fake deployment.

#include "tests/fake/hostile.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/fmt.h"
#include "tests/fake/data.h"

namespace fake {

namespace {

using nlohmann::json;

const std::string kStrell(kStrellPath);
const std::string kProjects = kStrell + "/api/code/projects";
const std::string kLogs = kStrell + "/api/logs";
// The process status that every --wait on a validation or a set-up check polls.
const std::string kProcessPrefix = kStrell + "/api/utils/process/";

Answer PageOf(json docs, int64_t page, bool next) {
  json body = {{"docs", std::move(docs)},
               {"totalDocs", 1000000},
               {"limit", 20},
               {"totalPages", 1000000},
               {"page", page},
               {"pagingCounter", page},
               {"hasPrevPage", page > 1},
               {"hasNextPage", next},
               {"prevPage", nullptr},
               {"nextPage", next ? json(page + 1) : json(nullptr)}};
  return Answer::JSON(200, body.dump());
}

json Project(const std::string& id, const std::string& name) {
  return {{"_id", id},
          {"id", id},
          {"name", name},
          {"importedStatus", "success"},
          {"userId", "u-1"},
          {"createdAt", "2024-05-01T10:00:00Z"},
          {"updatedAt", "2024-05-01T10:00:00Z"}};
}

int64_t PageParam(const LoggedRequest& r) {
  int64_t n = 1;
  const std::string v = r.Param("page");
  std::from_chars(v.data(), v.data() + v.size(), n);
  return n > 0 ? n : 1;
}

// Each knob: what it does to the server, with its size (0: its default).
using Installer = void (*)(Server&, size_t);

void EndlessPages(Server& s, size_t) {
  // Every page is new and says there is another.
  s.Handle("GET", kProjects, [](const LoggedRequest& r) {
    const int64_t page = PageParam(r);
    json docs = json::array();
    for (int i = 0; i < 10; ++i) {
      const std::string id = lib::base::Sprintf("p%d-%d", page, i);
      docs.push_back(Project(id, id));
    }
    return PageOf(std::move(docs), page, true);
  });
}

void RepeatedPages(Server& s, size_t) {
  // Whatever page is asked, the first one comes back, claiming a next.
  s.Handle("GET", kProjects, [](const LoggedRequest&) {
    return PageOf(json::array({Project("p-1", "one"), Project("p-2", "two")}), 1, true);
  });
}

void RepeatedCursor(Server& s, size_t) {
  // Fresh lines every time, and always the same cursor to the next page.
  auto n = std::make_shared<std::atomic<int>>(0);
  s.Handle("GET", kLogs, [n](const LoggedRequest&) {
    const int k = (*n)++;
    json entries = json::array({{{"timestamp", "2024-05-01T10:00:00.000Z"},
                                 {"level", "info"},
                                 {"line", lib::base::Sprintf("line %d", k)}}});
    return Answer::JSON(200,
                        json{{"entries", entries}, {"count", 1}, {"nextCursor", "c-1"}}.dump());
  });
}

void StalledPoll(Server& s, size_t) {
  // A poll that is never answered (until the server stops).
  s.HandlePrefix("GET", kProcessPrefix, [](const LoggedRequest&) {
    return Answer::JSON(200, R"({"id":"x","status":"running"})").WithDelay(std::chrono::hours(24));
  });
}

void RetryAfter(Server& s, size_t) {
  // Busy, come back in a day.
  s.HandlePrefix("GET", kProcessPrefix, [](const LoggedRequest&) {
    return Answer::JSON(503, R"({"detail":"busy"})").WithHeader("Retry-After", "100000");
  });
}

void Drip(Server& s, size_t) {
  // A poll answered one byte a second.
  s.HandlePrefix("GET", kProcessPrefix, [](const LoggedRequest&) {
    Answer a = Answer::Stream({}, false, "application/json");
    for (char c : std::string(R"({"id":"x","status":"running"})")) a.lines.push_back({c});
    a.lineDelay = std::chrono::seconds(1);
    return a;
  });
}

void GzipBomb(Server& s, size_t bytes) {
  // A small answer that inflates far past the body ceiling.
  auto body = std::make_shared<std::string>(GzipOfBlanks(bytes ? bytes : size_t{1} << 30));
  s.Handle("GET", kProjects, [body](const LoggedRequest&) {
    Answer a = Answer::Text(200, *body);
    a.contentType = "application/octet-stream";  // never compressed again on the way
    return a.WithHeader("Content-Encoding", "gzip");
  });
}

void EchoKey(Server& s, size_t) {
  // The Authorization header comes back as a project's name and in errors.
  s.Handle("GET", kProjects, [](const LoggedRequest& r) {
    return PageOf(
        json::array({Project("6650a1b2-c3d4-4e5f-8102-0301000000ec", r.Header("Authorization"))}),
        1, false);
  });
  s.HandlePrefix("GET", kProjects + "/", [](const LoggedRequest& r) {
    return Answer::JSON(
        400, json{{"detail", "refused credentials: " + r.Header("Authorization")}}.dump());
  });
}

void EmptyObjects(Server& s, size_t n) {
  // One page of many empty objects.
  const size_t count = n ? n : 3000000;
  auto body = std::make_shared<std::string>();
  body->reserve(count * 3 + 200);
  *body += R"({"docs":[)";
  for (size_t i = 0; i < count; ++i) *body += i ? ",{}" : "{}";
  *body += lib::base::Sprintf(
      R"(],"totalDocs":%d,"limit":%d,"totalPages":1,"page":1,"pagingCounter":1,)"
      R"("hasPrevPage":false,"hasNextPage":false,"prevPage":null,"nextPage":null})",
      count, count);
  s.Handle("GET", kProjects, [body](const LoggedRequest&) { return Answer::JSON(200, *body); });
}

void HeldArchive(Server& s, size_t bytes) {
  // The arena changeset's archive: its first bytes, and then nothing more
  // until the server stops, so a download can be interrupted midway.
  const std::string path = kProjects + "/" + data::kProjectFastjson + "/changesets/" +
                           data::kChangesetFastjsonArena + "/versions/download";
  auto head = std::make_shared<std::string>("PK\x03\x04");
  head->append(bytes ? bytes : size_t{1} << 20, 'a');
  s.Handle("POST", path, [head](const LoggedRequest&) {
    return Answer::Stream({*head}, true, "application/zip");
  });
}

// ---- chat-order: one chat, c-order, that plays one of the event orders
// the documents allow around a message sent to it. n - 1 counts, fastest
// first: what the chat was doing as the message went out (idle, an empty
// feed, a turn running that ends after the send, a record that still says
// running after its turn's end, a null state, parked on a card), whether
// "session.start" is written, and where the message's "user" event is
// (on receipt, inside its turn after the start, never). The answer to the
// message is "ANSWER-A"; the turn before it said "Old answer.".
constexpr size_t kChatOrders = 36;

json OrderEvent(const std::string& id, const std::string& type, json payload) {
  return {{"eventId", id},
          {"type", type},
          {"agentRunId", "r-order"},
          {"payload", std::move(payload)},
          {"timestamp", "2026-03-01T10:00:00Z"}};
}

void ChatOrder(Server& s, size_t n) {
  if (n == 0 || n > kChatOrders) n = 1;
  const size_t k = n - 1;
  const int before = static_cast<int>(k % 6);  // idle, empty, running, lagging, null, parked
  const bool starts = (k / 6) % 2 == 0;
  const int users = static_cast<int>(k / 12);  // on receipt, inside the turn, never
  auto turn = [&](const std::string& tag, const std::string& message,
                  const std::vector<std::string>& deltas, json end) {
    std::vector<json> out;
    if (starts) out.push_back(OrderEvent("s" + tag, "session.start", json::object()));
    if (users == 1) {
      out.push_back(OrderEvent("u" + tag, "user", {{"id", "m" + tag}, {"message", message}}));
    }
    for (size_t i = 0; i < deltas.size(); ++i) {
      out.push_back(OrderEvent("d" + tag + std::to_string(i), "assistant.delta",
                               {{"id", "a" + tag}, {"delta", deltas[i]}}));
    }
    out.push_back(OrderEvent("x" + tag, "session.end", std::move(end)));
    return out;
  };
  const json done = {{"status", "success"}, {"finishReason", "done"}};
  auto history = std::make_shared<std::vector<json>>();
  if (before != 1) {
    if (users == 0) {
      history->push_back(OrderEvent("uP", "user", {{"id", "mP"}, {"message", "earlier"}}));
    }
    json end =
        before == 5 ? json{{"status", "success"}, {"finishReason", "interrupt_pending"}} : done;
    std::vector<json> prior = turn("P", "earlier", {"Old ", "answer."}, end);
    if (before == 5) {
      prior.insert(
          prior.end() - 1,
          OrderEvent("iP", "interrupt.start",
                     {{"id", "card-order"},
                      {"data", {{"interruptType", "startScan"}, {"rules", json::array()}}}}));
    }
    history->insert(history->end(), prior.begin(), prior.end());
  }
  size_t shownBefore = history->size() - (before == 2 ? 2 : 0);
  if (users == 0) {
    history->insert(history->begin() + static_cast<std::ptrdiff_t>(shownBefore),
                    OrderEvent("uA", "user", {{"id", "mA"}, {"message", "mine"}}));
  }
  std::vector<json> own = turn("A", "mine", {"ANSWER-", "A"}, done);
  history->insert(history->end(), own.begin(), own.end());

  auto record = [](const std::string& status, json state, const std::string& last,
                   const std::string& reason) {
    json c = data::ChatDocument("c-order", status, data::kProjectFastjson);
    c["state"] = std::move(state);
    if (!last.empty()) c["lastEventId"] = last;
    c["finishReason"] = reason.empty() ? json(nullptr) : json(reason);
    return c;
  };
  auto id = [&](size_t i) { return (*history)[i]["eventId"].get<std::string>(); };
  json chat, after = record("success", "success", "xA", "done");
  switch (before) {
    case 0:
      chat = record("success", "success", "xP", "done");
      break;
    case 1:
      chat = record("pending", "pending", "", "");
      break;
    case 2:
      chat = record("running", "running", id(shownBefore - 1), "");
      break;
    case 3:  // its state behind its own feed, before and after
      chat = after = record("running", "running", "xP", "");
      break;
    case 4:
      chat = after = record("running", nullptr, "xP", "");
      break;
    default:
      chat = record("running", "awaiting_input", "xP", "interrupt_pending");
      break;
  }
  auto sent = std::make_shared<std::atomic<bool>>(false);
  const std::string path = std::string(kCorvaneAPIPath) + "/api/v1/chats/c-order";
  s.Handle("GET", path, [chat, after, sent](const LoggedRequest&) {
    return Answer::JSON(200, (*sent ? after : chat).dump());
  });
  s.Handle("POST", path + "/respond", [chat, sent](const LoggedRequest&) {
    *sent = true;
    return Answer::JSON(200, chat.dump());
  });
  // The rest of the history once the message has gone out.
  s.Handle("GET", path + "/events", [history, sent, shownBefore](const LoggedRequest&) {
    size_t m = *sent ? history->size() : shownBefore;
    json docs = json::array();
    for (size_t i = 0; i < m; ++i) docs.push_back((*history)[i]);
    return Answer::JSON(200,
                        json{{"docs", docs}, {"hasMore", false}, {"nextCursor", nullptr}}.dump());
  });
}

struct Entry {
  HostileKnob knob;
  Installer install;
};

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
      {{"endless-pages", "project pages without end, each new and claiming a next"}, EndlessPages},
      {{"repeated-pages", "the first project page again for every page asked"}, RepeatedPages},
      {{"repeated-cursor", "log pages that always hand out the same cursor"}, RepeatedCursor},
      {{"stalled-poll", "process polls (every --wait on a process) never answered"}, StalledPoll},
      {{"retry-after", "process polls answered 503 with Retry-After: 100000"}, RetryAfter},
      {{"drip", "process polls answered one byte a second"}, Drip},
      {{"gzip-bomb", "the project list as gzip inflating to n bytes (1 GiB)"}, GzipBomb},
      {{"echo-key", "the key sent comes back as a project's name and in errors"}, EchoKey},
      {{"empty-objects", "the project list as one page of n empty objects (3000000)"},
       EmptyObjects},
      {{"held-archive", "the arena changeset's archive: n bytes (1 MiB), then held open"},
       HeldArchive},
      {{"chat-order", "chat c-order plays event order n (1-36) around a message sent to it"},
       ChatOrder},
  };
  return entries;
}

}  // namespace

const std::vector<HostileKnob>& HostileKnobs() {
  static const std::vector<HostileKnob> knobs = [] {
    std::vector<HostileKnob> out;
    for (const Entry& e : Entries()) out.push_back(e.knob);
    return out;
  }();
  return knobs;
}

lib::base::Status InstallHostile(Server& server, std::string_view knob) {
  std::string_view name = knob;
  size_t size = 0;
  if (size_t eq = knob.find('='); eq != std::string_view::npos) {
    name = knob.substr(0, eq);
    std::string_view n = knob.substr(eq + 1);
    if (std::from_chars(n.data(), n.data() + n.size(), size).ec != std::errc() || size == 0) {
      return lib::base::Errorf("hostile knob %q: %q is not a positive size", name, n);
    }
  }
  std::string known;
  for (const Entry& e : Entries()) {
    if (e.knob.name == name) {
      e.install(server, size);
      return lib::base::Ok();
    }
    known += (known.empty() ? "" : ", ") + e.knob.name;
  }
  return lib::base::Errorf("unknown hostile knob %q (known: %s)", name, known);
}

}  // namespace fake

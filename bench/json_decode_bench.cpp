// Decoding a 10 MB answer. Budget, for each benchmark that decodes an answer
// into the generated records (the operations and the record's UnmarshalJSON):
// under 200 ms of CPU (scaled by the reference work measured in the same run,
// bench/calibration.h) and under 5x the body in memory (peak_x_body); a miss
// fails the program's exit. The library alone (a whole DOM, and records taken
// from it) and the copies of before are shown for comparison, without a
// budget: answers are not read so. The operation benchmarks run the
// generated clients' real road: a transport that answers with the
// body, the runtime's read and decode, the generated records. peak_x_body is
// the most heap held at any moment of one decode (the body as received
// included) per byte of body, counted by the replaced operator new below
// (usable size plus the allocator's header).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bench/budget.h"
#include "clients/corvane/api_chats.h"
#include "clients/corvane/client.h"
#include "clients/corvane/model_paginated_event_response.h"
#include "clients/runtime/call.h"
#include "clients/strell/api_code_projects.h"
#include "clients/strell/client.h"
#include "clients/strell/model_paginated_project_info_response.h"
#include "lib/json/reader.h"
#include "lib/json/writer.h"

// ---- heap accounting

namespace {

std::atomic<std::size_t> gHeld{0};
std::atomic<std::size_t> gPeak{0};

std::size_t Footprint(void* p) {
  return malloc_usable_size(p) + sizeof(void*);
}

void* Allocate(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const std::size_t now = gHeld.fetch_add(Footprint(p), std::memory_order_relaxed) + Footprint(p);
  std::size_t peak = gPeak.load(std::memory_order_relaxed);
  while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void Release(void* p) noexcept {
  if (!p) return;
  gHeld.fetch_sub(Footprint(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  return Allocate(n);
}
void* operator new[](std::size_t n) {
  return Allocate(n);
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Release(p);
}

namespace {

// The heap one run of f adds at its peak, over what was held before it.
template <class F>
std::size_t PeakOf(F&& f) {
  const std::size_t before = gHeld.load(std::memory_order_relaxed);
  gPeak.store(before, std::memory_order_relaxed);
  f();
  return gPeak.load(std::memory_order_relaxed) - before;
}

void Report(benchmark::State& state, std::size_t bodySize, std::size_t peak) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodySize));
  state.counters["body_MB"] = static_cast<double>(bodySize) / 1e6;
  state.counters["peak_x_body"] = static_cast<double>(peak) / static_cast<double>(bodySize);
}

// The budget of a page decoded into records.
void RecordsBudget(benchmark::State& state) {
  bench::CpuBudget(state, 200);
  bench::CounterBudget(state, "peak_x_body", 5);
}

// ---- bodies

// A page of records shaped like the services' answers, for the library alone.
const std::string& Body() {
  static const std::string body = [] {
    lib::json::Writer w;
    w.BeginObject().Key("docs").BeginArray();
    std::size_t i = 0;
    std::string text;
    for (; i < 17000; ++i) {
      text = "Run " + std::to_string(i) + " improves the hot loop of the parser; measured with " +
             "the standard suite on the reference machine, see the attached report <b>&</b> " +
             "notes. Ünïcödé text is kept as it is.";
      w.BeginObject();
      w.Key("id").String("3f2b8c1e-" + std::to_string(1000000 + i) + "-4a7d-9c0e-5b6f7a8d9e0f");
      w.Key("name").String("experiment-" + std::to_string(i));
      w.Key("status").String(i % 3 ? "completed" : "running");
      w.Key("createdAt").String("2024-05-17T10:22:31.123456Z");
      w.Key("description").String(text);
      w.Key("tags").BeginArray().String("perf").String("cpu").String("v2").EndArray();
      w.Key("score").Double(0.5 + static_cast<double>(i) / 7.0);
      w.Key("iterations").Int(static_cast<int64_t>(i) * 13);
      w.Key("parentId").Null();
      w.Key("git").BeginObject();
      w.Key("owner").String("acme").Key("repo").String("engine");
      w.Key("branchUrl").String("https://example.invalid/acme/engine/tree/b" + std::to_string(i));
      w.EndObject();
      w.EndObject();
    }
    w.EndArray().Key("total").Int(static_cast<int64_t>(i)).EndObject();
    return std::move(w).Finish().value();
  }();
  return body;
}

// {"docs":[<elements up to 10 MB>]<tail>}, each element written alone.
template <class F>
std::string Page(F&& element, std::string_view tail) {
  std::string body = "{\"docs\":[";
  for (std::size_t i = 0; body.size() < 10'000'000; ++i) {
    if (i) body += ',';
    lib::json::Writer w;
    element(w, i);
    body += std::move(w).Finish().value();
  }
  body += ']';
  body += tail;
  body += '}';
  return body;
}

// A 10 MB page of code projects (GetProjects), with date-times without a
// zone, as the service writes them, for fixJSON to mend.
const std::string& ProjectsBody() {
  static const std::string body = Page(
      [](lib::json::Writer& w, std::size_t i) {
        const std::string n = std::to_string(i);
        w.BeginObject();
        w.Key("name").String("engine-" + n);
        w.Key("description")
            .String("Project " + n + ": the search engine's indexer; runs nightly against the " +
                    "reference corpus <b>&</b> reports to the team. Ünïcödé stays.");
        w.Key("keyId").String("key-" + n);
        w.Key("gitUrl").String("https://example.invalid/acme/engine-" + n + ".git");
        w.Key("gitHash").String("9fceb02d0ae598e95dc970b74767f19372d61af8");
        w.Key("gitBranch").String("main");
        w.Key("runnerName").Null();
        w.Key("setupCommand").String("pip install -r requirements.txt");
        w.Key("cleanCommand").Null();
        w.Key("compileCommand").String("make -j8");
        w.Key("perfCommand").String("python bench.py --suite nightly");
        w.Key("unitTestCommand").String("pytest -q");
        w.Key("createdAt").String("2024-05-17T10:22:31.123456");
        w.Key("updatedAt").String("2024-06-01T08:00:00");
        w.Key("isAutoSyncEnabled").Bool(i % 2 == 0);
        w.Key("agentValidateCompilation").Bool(true);
        w.Key("agentValidateUnitTest").Bool(false);
        w.Key("agentValidateBenchmark").Null();
        w.Key("autoPublish").Bool(false);
        w.Key("id").String("3f2b8c1e-" + std::to_string(1000000 + i) + "-4a7d-9c0e-5b6f7a8d9e0f");
        w.Key("userId").String("user-" + std::to_string(i % 97));
        w.Key("filterResults").BeginObject().Key("language").String("python").EndObject();
        w.Key("gitInfo").BeginObject();
        w.Key("owner").String("acme").Key("host").String("example.invalid");
        w.Key("repo").String("engine-" + n).Key("provider").String("github");
        w.Key("protocol").String("https");
        w.Key("branchUrl").String("https://example.invalid/acme/engine-" + n + "/tree/main");
        w.EndObject();
        w.Key("keyInfo").BeginObject();
        w.Key("id").String("key-" + n).Key("isOwner").Bool(true).Key("type").String("pat");
        w.EndObject();
        w.Key("importProcessId").Null();
        w.Key("importedStatus").String("success");
        w.Key("metadata").BeginObject().Key("counters").BeginObject();
        w.Key("discoveries").Int(3).Key("changesets").Int(static_cast<int64_t>(i % 40));
        w.Key("plans").Null().Key("rules").Int(2).Key("openIssues").Int(0);
        w.EndObject().EndObject();
        w.EndObject();
      },
      R"(,"totalDocs":9000,"limit":9000,"totalPages":1,"hasPrevPage":false,)"
      R"("hasNextPage":false,"page":1,"pagingCounter":1,"prevPageNumber":null,)"
      R"("nextPageNumber":null)");
  return body;
}

// A 10 MB page of chat events (GetChatEvents): deltas and tool ends.
const std::string& EventsBody() {
  static const std::string body = Page(
      [](lib::json::Writer& w, std::size_t i) {
        const std::string n = std::to_string(i);
        w.BeginObject();
        w.Key("eventId").String("evt-" + n);
        w.Key("agentRunId").String("run-" + std::to_string(i / 50));
        w.Key("timestamp").String("2024-05-17T10:22:31.123456");
        if (i % 4 == 3) {
          w.Key("type").String("tool.end");
          w.Key("payload").BeginObject();
          w.Key("id").String("call-" + n).Key("internalToolName").String("read_file");
          w.Key("status").String("success").Key("code").Null();
          w.Key("message").String("read 120 lines of src/indexer.py");
          w.EndObject();
        } else {
          w.Key("type").String("assistant.delta");
          w.Key("payload").BeginObject();
          w.Key("id").String("msg-" + std::to_string(i / 20));
          w.Key("delta").String("The indexer spends most of its time in the tokenizer; " + n +
                                " lines further down the cache is rebuilt <b>&</b> dropped.");
          w.EndObject();
        }
        w.EndObject();
      },
      R"(,"nextCursor":null,"hasMore":false,"totalDocs":1)");
  return body;
}

// Answers every request with one body, copied as a network read would.
struct CannedTransport : lib::net::RoundTripper {
  explicit CannedTransport(const std::string& b) : body(b) {}
  lib::base::Result<lib::net::Response> RoundTrip(lib::net::Request&) override {
    lib::net::Response r;
    r.statusCode = 200;
    r.status = "200 OK";
    r.proto = "HTTP/1.1";
    r.header.Set("Content-Type", "application/json");
    r.body = lib::net::StringBody(body);
    return r;
  }
  const std::string& body;
};

template <class Cfg>
void Wire(Cfg& cfg, const std::string& body) {
  cfg->Servers = {{"http://api.test", "", {}}};
  cfg->HTTPClient = std::make_shared<lib::net::Client>();
  cfg->HTTPClient->transport = std::make_shared<CannedTransport>(body);
}

// ---- the library alone

struct Git {
  std::string owner, repo;
  std::optional<std::string> branchUrl;
};
struct Run {
  std::string id, name, status, createdAt, description;
  std::vector<std::string> tags;
  double score = 0;
  int64_t iterations = 0;
  std::optional<std::string> parentId;
  Git git;
};

// Through the consuming readers: texts move out of the DOM and each element
// is released once read, so the DOM shrinks as the records grow.
lib::base::Status TakeRun(nlohmann::json& v, Run& r) {
  using lib::json::TakeMember;
  TRY(TakeMember(v, "id", r.id, "Run"));
  TRY(TakeMember(v, "name", r.name, "Run"));
  TRY(TakeMember(v, "status", r.status, "Run"));
  TRY(TakeMember(v, "createdAt", r.createdAt, "Run"));
  TRY(TakeMember(v, "description", r.description, "Run"));
  TRY(TakeMember(v, "tags", r.tags, "Run"));
  TRY(TakeMember(v, "score", r.score, "Run"));
  TRY(TakeMember(v, "iterations", r.iterations, "Run"));
  TRY(TakeMember(v, "parentId", r.parentId, "Run"));
  if (nlohmann::json* g = lib::json::Find(v, "git")) {
    TRY(TakeMember(*g, "owner", r.git.owner, "Git"));
    TRY(TakeMember(*g, "repo", r.git.repo, "Git"));
    TRY(TakeMember(*g, "branchUrl", r.git.branchUrl, "Git"));
  }
  return lib::base::Ok();
}

void BM_ParseDom(benchmark::State& state) {
  const std::string& body = Body();
  std::size_t peak = 0;
  for (auto _ : state) {
    peak = PeakOf([&] {
      auto doc = lib::json::Parse(body);
      if (!doc.ok()) state.SkipWithError(doc.error().Text().c_str());
      benchmark::DoNotOptimize(doc);
    });
  }
  Report(state, body.size(), peak);  // the DOM alone: the body is not counted
}
BENCHMARK(BM_ParseDom)->Unit(benchmark::kMillisecond);

void BM_TakeIntoRecords(benchmark::State& state) {
  const std::string& body = Body();
  std::size_t peak = 0;
  for (auto _ : state) {
    peak = PeakOf([&] {
      std::vector<Run> runs;
      auto doc = lib::json::Parse(body);
      if (!doc.ok()) state.SkipWithError(doc.error().Text().c_str());
      nlohmann::json* docs = lib::json::Find(*doc, "docs");
      runs.reserve(docs->size());
      for (nlohmann::json& item : *docs) {
        Run r;
        if (auto st = TakeRun(item, r); !st) state.SkipWithError(st.error().Text().c_str());
        item = nullptr;
        runs.push_back(std::move(r));
      }
      benchmark::DoNotOptimize(runs);
    });
  }
  Report(state, body.size(), peak);  // DOM and records: the body is not counted
}
BENCHMARK(BM_TakeIntoRecords)->Unit(benchmark::kMillisecond);

// ---- the generated clients

// One operation answering a page per iteration: its time, its peak heap and
// the records it decoded.
template <class Execute>
void MeasurePage(benchmark::State& state, const std::string& body, Execute&& execute) {
  std::size_t peak = 0;
  std::size_t records = 0;
  for (auto _ : state) {
    peak = PeakOf([&] {
      auto out = execute();
      if (out.err) state.SkipWithError(out.err.Text().c_str());
      records = out.answer ? out.answer->GetDocs().size() : 0;
      benchmark::DoNotOptimize(out);
    });
  }
  Report(state, body.size(), peak);
  state.counters["records"] = static_cast<double>(records);
  RecordsBudget(state);
}

// GetProjects: a 10 MB page of projects through the whole operation.
void BM_StrellProjectsPage(benchmark::State& state) {
  const std::string& body = ProjectsBody();
  auto cfg = strell::NewConfiguration();
  Wire(cfg, body);
  auto client = strell::NewAPIClient(cfg);
  const lib::base::Context ctx;
  MeasurePage(state, body, [&] { return client->CodeProjectsAPI->GetProjects(ctx).Execute(); });
}
BENCHMARK(BM_StrellProjectsPage)->Unit(benchmark::kMillisecond);

// The same page through the record's UnmarshalJSON, from a copy of the text
// (mended beforehand: UnmarshalJSON reads date-times as they are).
void BM_StrellProjectsUnmarshal(benchmark::State& state) {
  static const std::string body = runtime::fixJSON(ProjectsBody());
  std::size_t peak = 0;
  for (auto _ : state) {
    peak = PeakOf([&] {
      const std::string text = body;
      strell::PaginatedProjectInfoResponse page;
      if (auto st = page.UnmarshalJSON(text); !st) state.SkipWithError(st.error().Text().c_str());
      benchmark::DoNotOptimize(page);
    });
  }
  Report(state, body.size(), peak);
  RecordsBudget(state);
}
BENCHMARK(BM_StrellProjectsUnmarshal)->Unit(benchmark::kMillisecond);

// For comparison, the page read with the copies the runtime made before: a
// second copy of the body beside the response's and fixJSON's copy, then the
// DOM and the records. The DOM is parsed as the runtime parses it now (the
// list's elements kept as text until read): the list reader weighs a list's
// records against the text of its elements, and refuses a whole DOM's.
void BM_StrellProjectsWholeDom(benchmark::State& state) {
  const std::string& body = ProjectsBody();
  std::size_t peak = 0;
  for (auto _ : state) {
    peak = PeakOf([&] {
      const std::string received = body;
      const std::string kept = received;
      std::optional<strell::PaginatedProjectInfoResponse> page;
      {
        const std::string fixed = runtime::fixJSON(received);
        auto doc = runtime::ParseForRead(fixed, false);
        if (!doc) state.SkipWithError(doc.error().Text().c_str());
        strell::PaginatedProjectInfoResponse value;
        runtime::DecodeState st;
        auto s = runtime::Read(*doc, value, st, {});
        if (!s) {
          state.SkipWithError(s.error().Text().c_str());
        } else if (st.deferred) {
          state.SkipWithError(st.deferred.Text().c_str());
        }
        page = std::move(value);
      }
      benchmark::DoNotOptimize(page);
      benchmark::DoNotOptimize(kept);
    });
  }
  Report(state, body.size(), peak);
}
BENCHMARK(BM_StrellProjectsWholeDom)->Unit(benchmark::kMillisecond);

// GetChatEvents: a 10 MB page of events (any-of over one-of unions).
void BM_CorvaneEventsPage(benchmark::State& state) {
  const std::string& body = EventsBody();
  auto cfg = corvaneapi::NewConfiguration();
  Wire(cfg, body);
  auto client = corvaneapi::NewAPIClient(cfg);
  const lib::base::Context ctx;
  MeasurePage(state, body,
              [&] { return client->ChatsAPI->GetChatEvents(ctx, "chat-1").Execute(); });
}
BENCHMARK(BM_CorvaneEventsPage)->Unit(benchmark::kMillisecond);

void BM_EncodeIndented(benchmark::State& state) {
  auto doc = lib::json::Parse(Body());
  for (auto _ : state) {
    auto text = lib::json::EncodeDocument(*doc);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Body().size()));
}
BENCHMARK(BM_EncodeIndented)->Unit(benchmark::kMillisecond);

}  // namespace

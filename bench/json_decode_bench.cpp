// Decoding a 10 MB answer: parse into the DOM, and parse then read records.
// Budget: under 200 ms and under 5x the body in memory. The counters report
// the heap the decoded value holds per byte of body (mallinfo2).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/reader.h"
#include "lib/json/writer.h"

namespace {

// A page of records shaped like the services' answers.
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

lib::base::Status ReadRun(const nlohmann::json& v, Run& r) {
  using lib::json::ReadMember;
  TRY(ReadMember(v, "id", r.id, "Run"));
  TRY(ReadMember(v, "name", r.name, "Run"));
  TRY(ReadMember(v, "status", r.status, "Run"));
  TRY(ReadMember(v, "createdAt", r.createdAt, "Run"));
  TRY(ReadMember(v, "description", r.description, "Run"));
  TRY(ReadMember(v, "tags", r.tags, "Run"));
  TRY(ReadMember(v, "score", r.score, "Run"));
  TRY(ReadMember(v, "iterations", r.iterations, "Run"));
  TRY(ReadMember(v, "parentId", r.parentId, "Run"));
  if (const nlohmann::json* g = lib::json::Find(v, "git")) {
    TRY(ReadMember(*g, "owner", r.git.owner, "Git"));
    TRY(ReadMember(*g, "repo", r.git.repo, "Git"));
    TRY(ReadMember(*g, "branchUrl", r.git.branchUrl, "Git"));
  }
  return lib::base::Ok();
}

// The same through the consuming readers: texts move out of the DOM and each
// element is released once read, so the DOM shrinks as the records grow.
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

std::size_t HeapInUse() {
  return mallinfo2().uordblks;
}

void BM_ParseDom(benchmark::State& state) {
  const std::string& body = Body();
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t before = HeapInUse();
    auto doc = lib::json::Parse(body);
    held = HeapInUse() - before;
    if (!doc.ok()) state.SkipWithError(doc.error().Text().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
  state.counters["dom_x_body"] = static_cast<double>(held) / static_cast<double>(body.size());
}
BENCHMARK(BM_ParseDom)->Unit(benchmark::kMillisecond);

void BM_ParseIntoRecords(benchmark::State& state) {
  const std::string& body = Body();
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = HeapInUse();
    std::vector<Run> runs;
    {
      auto doc = lib::json::Parse(body);
      if (!doc.ok()) state.SkipWithError(doc.error().Text().c_str());
      const nlohmann::json* docs = lib::json::Find(*doc, "docs");
      runs.reserve(docs->size());
      for (const nlohmann::json& item : *docs) {
        Run r;
        if (auto st = ReadRun(item, r); !st) state.SkipWithError(st.error().Text().c_str());
        runs.push_back(std::move(r));
      }
      peak = HeapInUse() - before;  // the DOM and the records together
    }
    benchmark::DoNotOptimize(runs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["peak_x_body"] = static_cast<double>(peak) / static_cast<double>(body.size());
}
BENCHMARK(BM_ParseIntoRecords)->Unit(benchmark::kMillisecond);

void BM_TakeIntoRecords(benchmark::State& state) {
  const std::string& body = Body();
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = HeapInUse();
    std::vector<Run> runs;
    {
      auto doc = lib::json::Parse(body);
      if (!doc.ok()) state.SkipWithError(doc.error().Text().c_str());
      state.PauseTiming();
      peak = std::max(peak, HeapInUse() - before);  // the whole DOM
      state.ResumeTiming();
      nlohmann::json* docs = lib::json::Find(*doc, "docs");
      std::size_t i = 0;
      for (nlohmann::json& item : *docs) {
        Run r;
        if (auto st = TakeRun(item, r); !st) state.SkipWithError(st.error().Text().c_str());
        item = nullptr;
        runs.push_back(std::move(r));
        if (++i % 512 == 0) {  // sampled outside the hot path's allocations
          state.PauseTiming();
          peak = std::max(peak, HeapInUse() - before);
          state.ResumeTiming();
        }
      }
    }
    benchmark::DoNotOptimize(runs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["peak_x_body"] = static_cast<double>(peak) / static_cast<double>(body.size());
}
BENCHMARK(BM_TakeIntoRecords)->Unit(benchmark::kMillisecond);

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

BENCHMARK_MAIN();

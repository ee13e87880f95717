// A GET through the whole transport stack (client time-out, retry, bearer,
// curl) to the local fake deployment. The CPU column is the calling
// thread's: the client's cost, without the fake's own work. Budget: under
// 2 ms of client CPU per call, scaled by the reference work measured in the
// same run (bench/calibration.h); a miss fails the program's exit.

#include <benchmark/benchmark.h>

#include "bench/budget.h"
#include "internal/corvane/transport.h"
#include "lib/net/http.h"
#include "tests/fake/fake.h"

namespace {

void BM_GetProjectsThroughTheStack(benchmark::State& state) {
  auto srv = fake::Server::Start({});
  if (!srv.ok()) {
    state.SkipWithError(srv.error().Text().c_str());
    return;
  }
  fake::InstallDefaultData(**srv, "bench-key");
  corvane::HTTPClientSettings settings;
  settings.serviceURL = (*srv)->StrellURL();
  settings.apiKey = "bench-key";
  settings.timeout = std::chrono::minutes(2);
  auto client = corvane::NewHTTPClient(settings);
  const std::string url = (*srv)->StrellURL() + "/api/code/projects?page=1&perPage=3";
  size_t bytes = 0;
  for (auto _ : state) {
    auto req = lib::net::NewRequest(lib::base::Context(), "GET", url);
    auto resp = client->Do(*req);
    if (!resp.ok()) {
      state.SkipWithError(resp.error().Text().c_str());
      break;
    }
    auto body = resp->body->ReadAll();
    if (!body.ok() || resp->statusCode != 200) {
      state.SkipWithError("unexpected answer");
      break;
    }
    bytes += body->size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  bench::CpuBudget(state, 2);
}
BENCHMARK(BM_GetProjectsThroughTheStack)->Unit(benchmark::kMicrosecond);

}  // namespace

// The delay from a chat delta leaving the fake deployment to its bytes on
// corvane's standard output, over a stream of 10,000 deltas, with
// `chat create --sync`. Budget: median under 1 ms, and no growth along the
// stream (the last thousand deltas' median within 1.5x of the first
// thousand's, or under 1 ms).
//
//   chat_stream_latency [path/to/corvane] [deltas]

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/fake/data.h"
#include "tests/fake/fake.h"

// Runs a fake server inside this process, queues the answer that creates the chat and then the
// event stream, and spawns the binary with its standard output on a pipe. The server's callback
// stamps each stream line as it goes out, and the read loop finds the numbered markers in the
// output and subtracts the matching stamp, so both ends use one steady clock. Both answers are
// queued before the spawn. The exit status is 0 for a met budget, 2 for a missed one and 1 when
// the run itself failed.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

const char* kKey = "bench-key";
const char* kChatID = "bench-chat";

std::string dataLine(const std::string& type, const json& payload) {
  return "data: " + json{{"type", type}, {"payload", payload}}.dump();
}

// Takes its own copy because nth_element reorders it. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/default/cmd/corvane/corvane";
  size_t n = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;

  auto srv = fake::MustStart();
  fake::InstallDefaultData(*srv, kKey);

  // Line 0 is a comment that opens the stream; delta i is line i + 1 and
  // carries "i|" as its text.
  std::vector<std::string> lines{": open"};
  for (size_t i = 0; i < n; ++i) {
    lines.push_back(dataLine("assistant.delta", {{"delta", std::to_string(i) + "|"}}));
  }
  lines.push_back(dataLine("session.end", {{"finishReason", "done"}}));
  // One slot for each line, the opening comment and session.end included, so n + 2 in all. The
  // full size is set here so that the callback only assigns and the storage never moves.
  auto sent = std::make_shared<std::vector<Clock::time_point>>(lines.size());
  fake::Answer stream = fake::Answer::Stream(lines);
  stream.lineDelay = std::chrono::milliseconds(1);
  stream.onLine = [sent](size_t i) { (*sent)[i] = Clock::now(); };
  const std::string chats = std::string(fake::kCorvaneAPIPath) + "/api/v1/chats";
  srv->Enqueue(
      "POST", chats,
      fake::Answer::JSON(
          200, fake::data::ChatDocument(kChatID, "running", fake::data::kProjectFastjson).dump()));
  srv->Enqueue("GET", chats + "/" + kChatID + "/events/stream", stream);

  char home[] = "/tmp/corvane-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  // The child gets just these variables and a fresh home, so the caller's own settings don't reach
  // it.
  std::vector<std::string> env = {
      std::string("HOME=") + home, "PATH=/usr/bin:/bin", "CORVANE_BASE_URL=" + srv->BaseURL(),
      std::string("CORVANE_API_KEY=") + kKey, "CORVANE_ALLOW_INSECURE_HTTP=true"};
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::vector<std::string> args = {bin,  "chat", "create", "-p", fake::data::kProjectFastjson,
                                   "-m", "hi",   "--sync"};
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, cargs.data(), cenv.data()) != 0) {
    std::perror("posix_spawn");
    return 1;
  }
  // The parent's copy of the write end has to go, or read would never report the end of the output
  // after the child exits and the loop would hang.
  close(out[1]);

  // -1 marks a delta not seen yet; the count after the loop relies on it.
  std::vector<double> delays(n, -1);
  std::string pending;
  char buf[65536];
  for (;;) {
    ssize_t got = read(out[0], buf, sizeof buf);
    if (got <= 0) break;
    // One arrival time serves every marker completed by this read, so the parsing below isn't
    // counted as delay.
    Clock::time_point now = Clock::now();
    pending.append(buf, static_cast<size_t>(got));
    size_t start = 0;
    // A read can end inside a number: "12|13|1" yields 12 and 13, and the "1" stays in pending for
    // the next read.
    for (size_t bar; (bar = pending.find('|', start)) != std::string::npos; start = bar + 1) {
      size_t digits = pending.find_last_not_of("0123456789", bar - 1);
      digits = digits == std::string::npos ? 0 : digits + 1;
      if (digits == bar) continue;
      size_t i = std::strtoul(pending.c_str() + digits, nullptr, 10);
      if (i < n) {
        delays[i] = std::chrono::duration<double, std::milli>(now - (*sent)[i + 1]).count();
      }
    }
    pending.erase(0, start);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  srv->Stop();
  std::string rm = std::string("rm -rf ") + home;
  if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", home);

  // Counts filled slots, not markers, so a repeated delta can't hide a missing one.
  size_t seen = static_cast<size_t>(
      std::count_if(delays.begin(), delays.end(), [](double d) { return d >= 0; }));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || seen != n) {
    std::fprintf(stderr, "corvane ended with status %d after %zu of %zu deltas\n", status, seen, n);
    return 1;
  }
  // Below 2,000 deltas the two windows overlap, and at 1,000 or fewer they are the same.
  size_t k = std::min<size_t>(1000, n);
  double all = median(delays);
  double first = median({delays.begin(), delays.begin() + static_cast<long>(k)});
  double last = median({delays.end() - static_cast<long>(k), delays.end()});
  std::vector<double> sorted = delays;
  std::sort(sorted.begin(), sorted.end());
  double p99 = sorted[sorted.size() * 99 / 100];
  std::printf("deltas: %zu\nmedian delay: %.3f ms\np99 delay: %.3f ms\n", n, all, p99);
  std::printf("first %zu median: %.3f ms, last %zu median: %.3f ms\n", k, first, k, last);
  // Growth counts only once the last median reaches 1 ms: 0.2 to 0.5 ms passes, and so does 0.9 to
  // 1.2 ms, as 1.2 is under 1.35.
  bool ok = all < 1.0 && (last < 1.0 || last < 1.5 * first);
  std::printf("budget (median < 1 ms, no growth): %s\n", ok ? "met" : "NOT met");
  return ok ? 0 : 2;
}

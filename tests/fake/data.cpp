// The router and answer helpers of the default data set.

#include "tests/fake/data.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>

namespace fake::data {

using nlohmann::json;

namespace {

// A leading slash is dropped, but a trailing or doubled one leaves an empty segment: "/a/" gives
// "a" and "". Both "" and "/" give a single empty segment, so the result is never empty.
std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') i = 1;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Returns 0 to 15, or -1 for a character that is no hex digit, which Unescape tests before it
// joins two digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so "%2F" becomes "/" and "%252F" becomes "%2F". An escape that is cut short
// or has a bad digit is copied through unchanged, and a plus sign stays a plus.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Literal segments are compared with the path as it arrived, still encoded; only bound values are
// unescaped. Since the path is split before that, an encoded slash stays inside its parameter.
// With null params this only tests the match. A failed match may leave earlier values in params.
bool Bind(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
          Params* params) {
  if (pattern.size() != path.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const std::string& p = pattern[i];
    bool isParam = p.size() > 2 && p.front() == '{' && p.back() == '}';
    if (isParam) {
      // A parameter binds one non-empty segment; "." and ".." arrive
      // encoded and stay parameters.
      if (path[i].empty()) return false;
      if (params) params->values[p.substr(1, p.size() - 2)] = Unescape(path[i]);
    } else if (p != path[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A missing name yields a reference to one static empty string, so the result can be held by
// reference and the lookup adds nothing to the map.
const std::string& Params::operator[](std::string_view name) const {
  static const std::string empty;
  auto it = values.find(name);
  return it == values.end() ? empty : it->second;
}

// Counts the literal segments once, for Dispatch to rank by. The test for a parameter must stay
// the same as the one in Bind, or the ranking would disagree with the matching; "{}" is a literal
// in both.
void Router::On(std::string method, std::string pattern, Route route) {
  Entry e{std::move(method), Split(pattern), 0, std::move(route)};
  for (const auto& s : e.segments) {
    if (!(s.size() > 2 && s.front() == '{' && s.back() == '}')) ++e.literals;
  }
  entries_.push_back(std::move(e));
}

// The matching pattern with the most literals wins whatever the order of registration: for "/a/b",
// the pattern "/a/b" (2) beats "/a/{x}" (1). On a tie the earlier entry stays, even when it is a
// "*" one and the later names the method. A path that matches only under other methods is answered
// 405; nullopt means that no pattern fits the path at all.
std::optional<Answer> Router::Dispatch(const LoggedRequest& r, std::string_view rest) const {
  std::vector<std::string> path = Split(rest);
  const Entry* best = nullptr;
  bool otherMethod = false;
  for (const Entry& e : entries_) {
    if (!Bind(e.segments, path, nullptr)) continue;
    if (e.method != r.method && e.method != "*") {
      otherMethod = true;
      continue;
    }
    if (!best || e.literals > best->literals) best = &e;
  }
  if (best) {
    Params params;
    // The search bound nothing, so the winner is matched again to collect its values.
    Bind(best->segments, path, &params);
    return best->route(r, params);
  }
  if (otherMethod) return Detail(405, "Method Not Allowed");
  return std::nullopt;
}

// Text that is not UTF-8 (a binary file saved into a version) is answered
// with replacement characters, as a JSON encoder of the services would.
Answer JSONAnswer(int status, const json& body) {
  return Answer::JSON(status, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

Answer Detail(int status, std::string detail) {
  return JSONAnswer(status, {{"detail", std::move(detail)}});
}

Answer NotFound(std::string detail) {
  return Detail(404, std::move(detail));
}

std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A missing member, a null and a value of another type all read as "", so callers can compare the
// result without checking the type first.
std::string Text(const json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// as_const selects the const overload; without it this function would call itself forever. Casting
// the const away is sound because the list came in as non-const. The pointer refers into the list
// and may dangle once the list is changed.
json* FindByID(json& list, const std::string& id, const char* member) {
  return const_cast<json*>(FindByID(std::as_const(list), id, member));
}

// The first match wins. Items that are not objects are skipped because value() throws on them. An
// item without the member reads as "".
const json* FindByID(const json& list, const std::string& id, const char* member) {
  for (const json& item : list) {
    if (item.is_object() && item.value(member, "") == id) return &item;
  }
  return nullptr;
}

// With exceptions off, a parse failure comes back as a discarded value, which is turned into null.
// An empty body, a malformed one and a literal null are therefore the same to the caller.
json BodyJSON(const LoggedRequest& r) {
  if (r.body.empty()) return nullptr;
  json j = json::parse(r.body, nullptr, false);
  return j.is_discarded() ? json(nullptr) : j;
}

// Accepts plain digits only. The limit of nine digits keeps the sum at 999999999 or less, which
// fits an int. Zero, a sign, or any other character gives the fallback.
int IntParam(const LoggedRequest& r, std::string_view name, int fallback) {
  std::string v = r.Param(name);
  if (v.empty() || v.size() > 9) return fallback;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return fallback;
    n = n * 10 + (c - '0');
  }
  return n > 0 ? n : fallback;
}

// Folds case byte by byte; an empty needle is found in everything. The cast to unsigned char is
// needed because tolower is undefined for negative values.
bool ContainsFold(std::string_view hay, std::string_view needle) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  return lower(hay).find(lower(needle)) != std::string::npos;
}

// Pages count from 1, and a page past the end has empty docs. With 45 items at 20 a page there are
// (45 + 19) / 20 = 3 pages; page 3 holds indexes 40 to 44 and its pagingCounter is 41. defaultSize
// must be positive, as it can become the divisor. A maxSize of 0 or less means no cap.
json Page(const json& all, const LoggedRequest& r, std::string_view pageParam,
          std::string_view sizeParam, int defaultSize, int maxSize) {
  int page = IntParam(r, pageParam, 1);
  int perPage = IntParam(r, sizeParam, defaultSize);
  if (maxSize > 0 && perPage > maxSize) perPage = maxSize;
  int total = static_cast<int>(all.size());
  int pages = total == 0 ? 1 : (total + perPage - 1) / perPage;
  json docs = json::array();
  for (long i = static_cast<long>(page - 1) * perPage;
       i < total && i < static_cast<long>(page) * perPage; ++i) {
    docs.push_back(all[static_cast<size_t>(i)]);
  }
  return {{"docs", docs},
          {"totalDocs", total},
          {"limit", perPage},
          {"totalPages", pages},
          {"page", page},
          {"pagingCounter", (page - 1) * perPage + 1},
          {"hasPrevPage", page > 1},
          {"hasNextPage", page < pages},
          {"prevPage", page > 1 ? json(page - 1) : json(nullptr)},
          {"nextPage", page < pages ? json(page + 1) : json(nullptr)}};
}

json ProcessRecord(const std::string& id, const char* type, const char* status, int progress,
                   json details) {
  return {{"id", id},
          {"logId", "log-" + id},
          {"type", type},
          {"executor", "temporal"},
          {"progress", progress},
          {"progressDetails", std::move(details)},
          {"status", status}};
}

// The line's ID is made from the log's ID and n, so n must differ between the lines of one log.
json ProcessLogLine(const std::string& logID, int n, const std::string& at, const char* level,
                    const std::string& message) {
  return {{"id", logID + "-" + std::to_string(n)},
          {"message", message},
          {"level", level},
          {"timestamp", at},
          {"logGroupId", logID}};
}

// Steady time does not jump when the wall clock is set. A mark has meaning only as a difference
// from another mark, as Steps uses it.
int64_t Pace::Mark() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Untimed pace never advances. A step of zero or less counts as everything done at once, which
// also avoids dividing by zero. Otherwise whole steps are counted, rounded down: 120 ms at a step
// count of 50 is 2. The cap of 1 << 20 keeps the result within an int.
int Pace::Steps(int64_t mark) const {
  if (!timed) return 0;
  if (step.count() <= 0) return 1 << 20;
  int64_t elapsed = Mark() - mark;
  return elapsed <= 0 ? 0 : static_cast<int>(std::min<int64_t>(elapsed / step.count(), 1 << 20));
}

// The nested run is its own root, with an ID made from the chat's, and carries the same status.
// The times are fixed, so equal arguments give equal documents.
json ChatDocument(const std::string& id, const std::string& status, const std::string& project) {
  return {{"id", id},
          {"title", "A chat"},
          {"agentType", "chat"},
          {"modelType", nullptr},
          {"status", status},
          {"state", status},
          {"finishReason", nullptr},
          {"createdAt", "2026-03-01T10:00:00Z"},
          {"updatedAt", "2026-03-01T10:00:00Z"},
          {"completedAt", nullptr},
          {"lastEventId", nullptr},
          {"run",
           {{"id", id + "-run"},
            {"projectId", project},
            {"agentType", "chat"},
            {"status", status},
            {"parentId", nullptr},
            {"rootId", id + "-run"},
            {"hasChildren", false},
            {"processId", nullptr},
            {"title", "A chat"},
            {"inputData", json::object()},
            {"outputData", json::object()},
            {"threadId", id},
            {"createdAt", "2026-03-01T10:00:00Z"},
            {"updatedAt", "2026-03-01T10:00:00Z"},
            {"completedAt", nullptr},
            {"userId", kUserID},
            {"chatId", id}}}};
}

// The world's own commit comes first; an empty answer from it falls back to the fixture's. Any
// project not named here gets fastjson's base.
std::string StartingCommit(const World& world, const std::string& project) {
  if (world.projectCommit) {
    std::string sha = world.projectCommit(project);
    if (!sha.empty()) return sha;
  }
  if (project == kProjectImgresize) return kShaImgresizeBase;
  if (project == kProjectKvstore) return kShaKvstoreBase;
  return kShaFastjsonBase;
}

bool SeededScript(const std::string& script) {
  return script == kScriptFastjsonBench || script == kScriptFastjsonQuick ||
         script == kScriptImgresizeBench;
}

// Derives metrics from the script's commands: a measure is declared when at least one benchmark
// command sets its flag, and it is listed once however many do. Seeded scripts and values that are
// not objects give an empty array.
json ScriptMetrics(const json& script) {
  json out = json::array();
  if (!script.is_object() || SeededScript(Text(script, "id"))) return out;
  const std::string project = Text(script, "projectId");
  // One definition per project and measure, whichever script declares it:
  // the ID is made from both.
  uint64_t hash = 14695981039346656037ull;
  // This is 64-bit FNV-1a, where the unsigned multiplication is meant to wrap. It depends on the
  // project's bytes alone, so the ID is the same on each call and each run.
  for (unsigned char c : project) hash = (hash ^ c) * 1099511627211ull;
  struct Measure {
    const char* flag;
    const char* name;
    const char* display;
    const char* unit;
    int decimals;
    const char* description;
  } measures[] = {
      {"measureRuntime", "runtime", "Runtime", "s", 2, "Runtime of the benchmark commands"},
      {"measureCpu", "cpu", "CPU", "%", 1, "CPU use of the benchmark commands"},
      {"measureMemory", "memory", "Memory", "MB", 1, "Peak memory of the benchmark commands"},
  };
  int n = 0;
  for (const Measure& m : measures) {
    // Counted before the skip below, so the number belongs to the measure and not to its place in
    // the output: memory is 03 even when it is the only one declared.
    ++n;
    bool declared = false;
    for (const json& c : script.value("commands", json::array())) {
      declared = declared || (c.value("category", "") == "benchmark" && c.value(m.flag, false));
    }
    if (!declared) continue;
    // Sixteen hex digits, two decimal digits and the terminator take 19 bytes, which leaves 13 for
    // the prefix; a longer one would cut off the measure's number.
    char id[32];
    std::snprintf(id, sizeof id, "%s%016llx%02d", kScriptMetricPrefix,
                  static_cast<unsigned long long>(hash), n);
    out.push_back({{"id", id},
                   {"projectId", project},
                   {"name", m.name},
                   {"metricType", "worker"},
                   {"displayName", m.display},
                   {"description", m.description},
                   {"unit", m.unit},
                   {"higherIsBetter", false},
                   {"aggregator", "mean"},
                   {"decimalPlaces", m.decimals},
                   {"numberAbbreviation", "none"},
                   {"showThousandsSeparator", true},
                   {"createdAt", script.value("createdAt", Now())},
                   {"updatedAt", script.value("createdAt", Now())}});
  }
  return out;
}

// Names are matched exactly, and any other name starts at 100. The names runtime, cpu and memory
// are those ScriptMetrics gives out, so a rename there must be repeated here.
double StartingReading(std::string_view metricName) {
  if (metricName == "parse_time") return 1500;
  if (metricName == "runtime") return 11.84;
  if (metricName == "cpu") return 96.8;
  if (metricName == "memory") return 47.9;
  if (metricName == "throughput") return 416.75;
  if (metricName == "peak_rss") return 5120;
  if (metricName == "resize_time") return 44;
  return 100;
}

}  // namespace fake::data

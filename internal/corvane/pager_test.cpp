// Tests of the one pager: walks that end, whatever the service answers.

#include "internal/corvane/pager.h"

#include <gtest/gtest.h>

#include <optional>

#include "clients/strell/model_metric_response.h"
#include "internal/corvane/backend_chat.h"
#include "internal/corvane/backend_maintain.h"
#include "internal/corvane/backend_models.h"
#include "internal/corvane/backend_plan.h"
#include "internal/corvane/changesets.h"
#include "internal/corvane/discovery_metrics.h"
#include "internal/corvane/discovery_runs.h"
#include "internal/corvane/discovery_versions.h"
#include "internal/corvane/pages.h"
#include "internal/corvane/projects.h"
#include "internal/corvane/skills.h"

namespace corvane {
namespace {

struct Doc {
  std::string ID;
};
using Page = PaginatedMaintain<Doc>;
using ListPage = PaginatedList<Doc>;

// A service that answers page n with what `answer(n)` makes of it.
template <class R>
struct Service {
  std::function<R(int64_t)> answer;
  int calls = 0;
  lib::base::Result<R> operator()(int64_t n) {
    ++calls;
    return answer(n);
  }
};

Page Numbered(int64_t n, int64_t reportedPage, std::vector<std::string> ids, bool next) {
  Page p;
  p.Page = reportedPage;
  p.HasNextPage = next;
  for (auto& id : ids) p.Docs.push_back({id});
  (void)n;
  return p;
}

TEST(PagerTest, WalksThatCannotEndStopWithAnError) {
  struct Case {
    std::string name;
    std::function<Page(int64_t)> answer;
    int wantCalls;
    std::string wantErr;
  } cases[] = {
      {"repeats its page number with nothing new",
       [](int64_t n) { return Numbered(n, 1, {"a"}, true); }, 2,
       "stopped reading pages: the service sent page 1 again"},
      {"repeats its page number on entries that cannot be told apart",
       [](int64_t n) { return Numbered(n, 1, {""}, true); }, 2,
       "stopped reading pages: the service sent page 1 again"},
      // A wrong number on new entries is no loop; the caps still end it.
      {"repeats its page number on fresh pages without end",
       [](int64_t n) { return Numbered(n, 1, {"a" + std::to_string(n)}, true); },
       static_cast<int>(kMaxWalkPages) + 1,
       "stopped reading pages: more than 10000 pages, the most one listing reads"},
      {"repeats its page number on fresh pages to an honest end",
       [](int64_t n) { return Numbered(n, 1, {"a" + std::to_string(n)}, n < 3); }, 3, ""},
      {"repeats its entries",
       [](int64_t n) {
         return Numbered(n, n, {"a", "b"}, true);
       },
       static_cast<int>(kMaxStalePages) + 1,
       "stopped reading pages: pages 2 to 4 repeat entries already read"},
      {"repeats its entries between fresh pages",
       [](int64_t n) {
         if (n % 3 == 1) return Numbered(n, n, {"e" + std::to_string(n)}, true);
         return Numbered(n, n, {"e1"}, true);
       },
       static_cast<int>(kMaxWalkPages) + 1,
       "stopped reading pages: more than 10000 pages, the most one listing reads"},
      {"fresh pages without end",
       [](int64_t n) { return Numbered(n, n, {"e" + std::to_string(n)}, true); },
       static_cast<int>(kMaxWalkPages) + 1,
       "stopped reading pages: more than 10000 pages, the most one listing reads"},
      {"fresh entries past the cap",
       [](int64_t n) {
         std::vector<std::string> ids;
         for (int i = 0; i < 40000; ++i) ids.push_back(std::to_string(n) + "-" + std::to_string(i));
         return Numbered(n, n, ids, true);
       },
       3, "stopped reading pages: more than 100000 entries, the most one listing reads"},
      {"entries without IDs past the cap",
       [](int64_t n) { return Numbered(n, 0, std::vector<std::string>(30000, ""), true); }, 4,
       "stopped reading pages: more than 100000 entries, the most one listing reads"},
      {"an honest last page",
       [](int64_t n) { return Numbered(n, n, {"x" + std::to_string(n)}, n < 3); }, 3, ""},
      {"an empty page ends it",
       [](int64_t n) {
         return Numbered(n, n, n < 2 ? std::vector<std::string>{"x"} : std::vector<std::string>{},
                         true);
       },
       2, ""},
  };
  for (const Case& c : cases) {
    Service<Page> svc{c.answer};
    auto got = FetchAllPages<Page>(std::ref(svc));
    EXPECT_EQ(svc.calls, c.wantCalls) << c.name;
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(got->Page, 1) << c.name;
      EXPECT_EQ(got->TotalPages, 1) << c.name;
      EXPECT_FALSE(got->HasNextPage) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text(), c.wantErr) << c.name;
    }
  }
}

// A service that calls every page 1 while each brings new entries is read
// page after page to its end, every entry kept.
TEST(PagerTest, AWronglyNumberedWalkListsEveryEntry) {
  std::vector<int64_t> asked;
  Service<Page> svc{[&](int64_t n) {
    asked.push_back(n);
    return Numbered(n, 1, {"a" + std::to_string(n)}, n < 3);
  }};
  auto got = FetchAllPages<Page>(std::ref(svc));
  ASSERT_TRUE(got.ok()) << got.error().Text();
  std::vector<std::string> ids;
  for (const Doc& d : got->Docs) ids.push_back(d.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(asked, (std::vector<int64_t>{1, 2, 3}));
}

// A page that shares a few entries with the one before (a list that moved
// while it was read) is kept as it came.
TEST(PagerTest, APartlyRepeatedPageIsKept) {
  Service<Page> svc{[](int64_t n) {
    return n == 1 ? Numbered(n, 1, {"a", "b"}, true) : Numbered(n, 2, {"b", "c"}, false);
  }};
  auto got = FetchAllPages<Page>(std::ref(svc));
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_EQ(got->Docs.size(), 4u);
}

// A list that grows at its head while it is read pushes the entries of
// one page onto the next: a page of only repeats is kept, and so is the
// rest of the walk.
TEST(PagerTest, AListThatGrowsWhileReadIsReadToItsEnd) {
  Service<Page> svc{[](int64_t n) {
    switch (n) {
      case 1:
        return Numbered(n, 1, {"d", "c"}, true);
      case 2:  // two entries came in at the head
        return Numbered(n, 2, {"d", "c"}, true);
      default:
        return Numbered(n, 3, {"b", "a"}, false);
    }
  }};
  auto got = FetchAllPages<Page>(std::ref(svc));
  ASSERT_TRUE(got.ok()) << got.error().Text();
  std::vector<std::string> ids;
  for (const Doc& d : got->Docs) ids.push_back(d.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"d", "c", "d", "c", "b", "a"}));
  EXPECT_EQ(svc.calls, 3);
}

// Every record a walk pages is told apart by its ID, whatever the record
// names the member.
TEST(PagerTest, EveryPagedRecordIsKeyedByItsID) {
  auto key = [](auto record, auto set) {
    set(record, "k-1");
    return EntryKey(record);
  };
  auto facade = [](auto& r, const char* id) { r.ID = id; };
  struct Case {
    const char* record;
    std::string got;
  } cases[] = {
      {"Project", key(Project{}, facade)},
      {"Changeset", key(Changeset{}, facade)},
      {"Chat", key(Chat{}, facade)},
      {"Plan", key(Plan{}, facade)},
      {"Task", key(Task{}, facade)},
      {"AgentSkill", key(AgentSkill{}, facade)},
      {"MaintainIssue", key(MaintainIssue{}, facade)},
      {"MaintainScan", key(MaintainScan{}, facade)},
      {"MaintainSync", key(MaintainSync{}, facade)},
      {"MaintainRule", key(MaintainRule{}, facade)},
      {"LLMModel", key(LLMModel{}, facade)},
      {"LLMProfile", key(LLMProfile{}, facade)},
      {"DiscoveryRun", key(DiscoveryRun{}, facade)},
      {"DiscoveryExperiment", key(DiscoveryExperiment{}, facade)},
      {"DiscoveryVersion", key(DiscoveryVersion{}, facade)},
      {"DiscoveryMetricValue", key(DiscoveryMetricValue{}, facade)},
      {"strell::MetricResponse",
       key(strell::MetricResponse{}, [](auto& r, const char* id) { r.Id = id; })},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, "k-1") << c.record;
  struct Optional {
    std::optional<std::string> Id;
  };
  EXPECT_EQ(EntryKey(Optional{"k-2"}), "k-2");
  EXPECT_EQ(EntryKey(Optional{}), "");
  struct Lower {
    std::string id;
  };
  EXPECT_EQ(EntryKey(Lower{"k-3"}), "k-3");
}

TEST(PagerTest, AnEmptyListingCountsItsPages) {
  Service<Page> maintain{[](int64_t) { return Page{}; }};
  EXPECT_EQ(FetchAllPages<Page>(std::ref(maintain))->TotalPages, 1);
  Service<ListPage> projects{[](int64_t) { return ListPage{}; }};
  EXPECT_EQ(FetchAllPages<ListPage>(std::ref(projects))->TotalPages, 0);
}

TEST(PagerTest, CursorWalks) {
  PageWalk walk("log lines");
  EXPECT_TRUE(walk.Page(0, "c1", std::vector<std::string>{"a"}).ok());
  EXPECT_TRUE(walk.Page(0, "c2", std::vector<std::string>{"b"}).ok());
  auto again = walk.Page(0, "c1", std::vector<std::string>{"c"});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Text(), "stopped reading pages: the service sent the same cursor again");
  PageWalk repeated("log lines");
  EXPECT_TRUE(repeated.Page(0, "c1", std::vector<std::string>{"a"}).ok());
  EXPECT_TRUE(repeated.Page(0, "c2", std::vector<std::string>{"a"}).ok());
  EXPECT_TRUE(repeated.Page(0, "c3", std::vector<std::string>{"a"}).ok());
  auto same = repeated.Page(0, "c4", std::vector<std::string>{"a"});
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(same.error().Text(),
            "stopped reading pages: pages 2 to 4 repeat log lines already read");
}

// The walk's set of entry hashes: every hash found again as it grows, hashes
// that share their low bits (one run of slots) included.
TEST(PagerTest, TheSetOfEntryHashesFindsEachAgain) {
  for (uint64_t step : {uint64_t{0x9e3779b97f4a7c15}, uint64_t{1} << 32}) {
    SCOPED_TRACE(step);
    HashSet64 set;
    for (uint64_t i = 1; i <= 5000; ++i) EXPECT_TRUE(set.Insert(i * step)) << i;
    EXPECT_EQ(set.size(), 5000u);
    for (uint64_t i = 1; i <= 5000; ++i) EXPECT_FALSE(set.Insert(i * step)) << i;
    EXPECT_TRUE(set.Insert(5001 * step));
    EXPECT_EQ(set.size(), 5001u);
  }
  HashSet64 zero;  // 0 marks a free slot: it stands for 1
  EXPECT_TRUE(zero.Insert(0));
  EXPECT_FALSE(zero.Insert(0));
  EXPECT_FALSE(zero.Insert(1));
}

}  // namespace
}  // namespace corvane

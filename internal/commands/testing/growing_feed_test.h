#pragma once

// A chat's feed served as a platform writes it while a turn is played, for
// the tests of the waits that follow a message's turn.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fake/fake.h"

namespace commands::testing {

// The first `*shown` events of `history` until `*sent`, then one more each
// time the newest page is read: every order of arrival is seen by the
// wait, not only the final one. With `pageSize`, the feed comes in pages
// of at most that many events, newest first, each older one asked by the
// cursor the page before gave.
inline fake::Handler GrowingFeed(std::vector<nlohmann::json> history,
                                 std::shared_ptr<std::atomic<bool>> sent,
                                 std::shared_ptr<std::atomic<size_t>> shown, size_t pageSize = 0) {
  return [history = std::move(history), sent, shown, pageSize](const fake::LoggedRequest& r) {
    const std::string cursor = r.Param("eventsBefore");
    size_t n = *shown;
    if (*sent && cursor.empty() && n < history.size()) n = ++*shown;
    size_t end = n;
    if (!cursor.empty()) {
      auto at = std::find_if(history.begin(), history.begin() + n,
                             [&](const nlohmann::json& ev) { return ev["eventId"] == cursor; });
      if (at == history.begin() + n) {
        return fake::Answer::JSON(400, R"({"detail":"Unknown event cursor"})");
      }
      end = static_cast<size_t>(at - history.begin());
    }
    size_t size = pageSize == 0 ? end : pageSize;
    if (int asked = std::atoi(r.Param("perPage").c_str()); asked > 0) {
      size = std::min(size, static_cast<size_t>(asked));
    }
    const size_t start = end > size ? end - size : 0;
    nlohmann::json page = {
        {"docs", std::vector<nlohmann::json>(history.begin() + start, history.begin() + end)},
        {"hasMore", start > 0},
        {"nextCursor", start > 0 ? history[start]["eventId"] : nlohmann::json(nullptr)}};
    return fake::Answer::JSON(200, page.dump());
  };
}

// The two notes a wait gives where its turn may answer another message too.
inline std::vector<std::string> OtherMessagesNotes(const std::string& chatID) {
  const std::string see =
      ", so this answer may be to both; see the whole exchange with: corvane "
      "chat messages " +
      chatID;
  return {"Note: another message reached chat " + chatID + " before this turn started" + see,
          "Note: another message reached chat " + chatID + " while this turn ran" + see};
}

}  // namespace commands::testing

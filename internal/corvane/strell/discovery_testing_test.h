#pragma once

// The request-shape tables of the discovery, context and platform
// operations: each case calls one operation against the fake deployment and
// names the one request it must send.

#include <functional>
#include <optional>
#include <string>

#include "internal/corvane/strell/testing_test.h"

namespace corvane {

class StrellDiscoveryTest : public StrellCoreTest {
 protected:
  struct Shape {
    const char* name;
    std::function<lib::base::Error(StrellClient&, const lib::base::Context&)> call;
    std::string method;
    std::string path;                    // under the code-project service, as sent (escapes kept)
    std::string query;                   // raw, keys in byte order
    std::optional<nlohmann::json> body;  // none: no body at all
    std::string answer = "{}";           // what the route answers
  };

  // Runs each case against a fresh log and checks the one request it sent.
  void CheckShapes(const std::vector<Shape>& cases) {
    for (const Shape& c : cases) {
      SCOPED_TRACE(c.name);
      srv->ClearRequests();
      Answer(c.method, S(c.path), 200, c.answer);
      lib::base::Error err = c.call(*client, ctx);
      EXPECT_FALSE(err) << err.Text();
      fake::LoggedRequest r = Only();
      EXPECT_EQ(r.method, c.method);
      EXPECT_EQ(r.path, S(c.path));
      EXPECT_EQ(r.query, c.query);
      if (c.body) {
        EXPECT_EQ(Body(r), *c.body) << r.body;
      } else {
        EXPECT_EQ(r.body, "");
      }
    }
  }

  // A page of the service's lists holding `docs`.
  static std::string Page(const nlohmann::json& docs, int page, bool next, int totalPages = 0) {
    return nlohmann::json{{"docs", docs},
                          {"totalDocs", docs.size()},
                          {"limit", 200},
                          {"totalPages", totalPages},
                          {"page", page},
                          {"pagingCounter", 1},
                          {"hasPrevPage", page > 1},
                          {"hasNextPage", next}}
        .dump();
  }

  static nlohmann::json RunJSON(std::string id = "run-1") {
    return {{"id", id},
            {"projectId", "p-1"},
            {"userId", "u-1"},
            {"status", "running"},
            {"taskDescription", "t"},
            {"numVersions", 10},
            {"versionCount", 1}};
  }
};

// The error of a call, for the shape tables.
template <class T>
lib::base::Error errorOf(const lib::base::Result<T>& r) {
  return r.error();
}

}  // namespace corvane

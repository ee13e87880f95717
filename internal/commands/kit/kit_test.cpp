// Tests of the kit's own pieces: the choice check and the start of an
// action on a project.

#include "internal/commands/kit/kit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/cliio/output.h"
#include "internal/commands/kit/session.h"
#include "tests/fake/data.h"
#include "tests/fake/fake.h"

namespace commands::kit {
namespace {

using lib::base::Context;

// Checks ValidateChoice with a table of values, then BeginOnProject against a fake server. The
// fixture builds the server, a service bundle pointed at it and a context carrying that bundle,
// and swaps the output streams for string buffers. In both tables an empty err column means the
// call must succeed.
TEST(KitChoice, ExactValuesOnly) {
  const std::vector<std::string> lanes = {"untriaged", "triaged", "in_progress", "done"};
  struct Row {
    const char* flag;
    std::vector<std::string> allowed;
    std::string value;
    std::string err;  // empty: accepted
  } rows[] = {
      {"--lane", lanes, "done", ""},
      {"--to", lanes, "Done", "--to must be one of: untriaged, triaged, in_progress, done"},
      {"--to", lanes, " done", "--to must be one of: untriaged, triaged, in_progress, done"},
      {"--state", {"a", "b"}, "a", ""},
      {"--state", {"a", "b"}, "A", "--state must be one of: a, b"},
      {"--state", {"a", "b"}, "", "--state must be one of: a, b"},
      {"--state", {"a", "b"}, "ab", "--state must be one of: a, b"},
      {"--only", {"x"}, "x", ""},
      {"--none", {}, "x", "--none must be one of: "},
  };
  for (const Row& r : rows) {
    lib::base::Status s = ValidateChoice(r.flag, r.value, r.allowed);
    // Success is mapped to an empty text, so one comparison covers accepted and refused rows.
    EXPECT_EQ(s.ok() ? std::string() : s.error().Text(), r.err) << r.flag << " " << r.value;
  }
}

class KitSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv = fake::MustStart();
    // The key given here has to equal cfg->APIKey below, as the fake data is installed for it.
    fake::InstallDefaultData(*srv, "key-123");
    auto cfg = std::make_shared<config::Config>();
    cfg->UserMgmtURL = srv->UserMgmtURL();
    cfg->CorvaneAPIURL = srv->CorvaneAPIURL();
    cfg->StrellURL = srv->StrellURL();
    cfg->APIKey = "key-123";
    cfg->Timeout = std::chrono::seconds(10);
    cfg->RetryAttempts = 1;
    svc = corvane::NewServices(cfg);
    // BeginOnProject finds its services through this context alone, so a test that passes a bare
    // one counts as not logged in.
    ctx = corvane::WithServices(Context::Background(), svc);
    // The former streams are kept for TearDown; without restoring them, later output would go to
    // buffers destroyed with the fixture.
    saved_ = cliio::SetStreams({&out, &err, 0});
  }
  void TearDown() override { cliio::SetStreams(saved_); }

  std::unique_ptr<fake::Server> srv;
  std::shared_ptr<corvane::Services> svc;
  Context ctx = Context::Background();
  std::ostringstream out, err;

 private:
  cliio::Streams saved_{nullptr, nullptr, 0};
};

TEST_F(KitSessionTest, BundleThenProject) {
  const std::string fastjson = fake::data::kProjectFastjson;
  // "fastj" is just a part of the name: a read accepts it and says so on the progress stream, a
  // write refuses it. The full name and the ID pass silently.
  struct Row {
    std::string ref;
    ProjectAccess access;
    std::string id;        // on success
    std::string err;       // on failure
    std::string progress;  // what the progress stream says
  } rows[] = {
      {"fastjson", ForRead, fastjson, "", ""},
      {"fastjson", ForWrite, fastjson, "", ""},
      {fastjson, ForWrite, fastjson, "", ""},
      {"fastj", ForRead, fastjson, "",
       "Using project \"fastjson\" (" + fastjson + ") for \"fastj\"\n"},
      {"fastj", ForWrite, "",
       "\"fastj\" is part of the name of project \"fastjson\" (" + fastjson +
           "), and this command changes the project it is given; pass the full name or the ID",
       ""},
      {"  ", ForRead, "", "no project given", ""},
  };
  for (const Row& r : rows) {
    // Rows share one buffer: the "Using project" line of the fourth row would otherwise fail the
    // fifth, which expects no progress.
    err.str("");
    auto s = BeginOnProject(ctx, r.ref, r.access);
    if (r.err.empty()) {
      // ASSERT, because the lines after it dereference the result.
      ASSERT_TRUE(s.ok()) << r.ref << ": " << s.error().Text();
      // Pointer equality shows the session shares the context's bundle instead of building
      // another.
      EXPECT_EQ(s->svc.get(), svc.get()) << r.ref;
      EXPECT_EQ(s->projectID, r.id) << r.ref;
      EXPECT_EQ(&s->strell(), svc->Strell.get()) << r.ref;
    } else {
      ASSERT_FALSE(s.ok()) << r.ref;
      EXPECT_EQ(s.error().Text(), r.err) << r.ref;
    }
    EXPECT_EQ(err.str(), r.progress) << r.ref;
  }
}

TEST_F(KitSessionTest, NotLoggedInComesBeforeAnyLookup) {
  // Background() carries no bundle, though the fixture's server is up and knows the project.
  auto s = BeginOnProject(Context::Background(), "fastjson", ForRead);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(),
            "not logged in - run 'corvane login' to connect to a Corvane deployment");
  // An empty request log proves the order: the login check failed before a lookup was sent.
  EXPECT_EQ(srv->Requests().size(), 0u);
}

}  // namespace
}  // namespace commands::kit

#pragma once

// Runs corvane command lines in-process against the fake deployment's
// default data, in a throwaway HOME and working folder, with the streams
// captured and the exit code the entry point would give.
//
//   class ProjectTest : public commands::testing::CommandTest {};
//   TEST_F(ProjectTest, ListsAll) {
//     auto r = Run({"project", "list", "--all"});
//     EXPECT_EQ(r.code, 0) << r;
//     EXPECT_EQ(Fake().Count("GET", "/quillmont-strell/api/code/projects"), 1);
//   }
//
// Each test gets a new fake deployment (its data changes as it is used) and
// a clean environment: only HOME, PATH and the deployment's settings
// (CORVANE_BASE_URL, CORVANE_API_KEY, the test CA) are set.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/time.h"
#include "tests/fake/fake.h"

namespace commands::testing {

inline constexpr const char* kAPIKey = "test-key-0123456789";

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};
std::ostream& operator<<(std::ostream& os, const RunResult& r);

// Standard input of a run.
struct Stdin {
  enum Kind { Null, Text, Held } kind = Null;  // Null: /dev/null
  std::string text;  // Text: written to a pipe that then ends; Held: one that does not end
  static Stdin Of(std::string t) { return Stdin{Text, std::move(t)}; }
  // Input that stops short of its end, as a user who has not finished typing.
  static Stdin Unfinished(std::string t) { return Stdin{Held, std::move(t)}; }
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `corvane <args>`.
  RunResult Run(const std::vector<std::string>& args, const Stdin& in = {});
  // The same under `ctx`, which stands for the context a signal cancels.
  RunResult RunIn(const lib::base::Context& ctx, const std::vector<std::string>& args,
                  const Stdin& in = {});

  fake::Server& Fake() { return *fake_; }
  const std::string& Home() const { return home_; }
  const std::string& WorkDir() const { return work_; }
  void SetEnv(const std::string& name, const std::string& value);
  void UnsetEnv(const std::string& name);

  // The requests whose path (without the query) is `path`, in order.
  std::vector<fake::LoggedRequest> RequestsTo(const std::string& method,
                                              const std::string& path) const;

 private:
  std::unique_ptr<fake::Server> fake_;
  std::string home_, work_, oldCwd_;
};

// A CommandTest whose clock never waits, for commands that sleep or poll.
class ClockedCommandTest : public CommandTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  std::unique_ptr<lib::base::FakeClock> clock_;
  std::unique_ptr<lib::base::ScopedClock> scoped_;
};

// While it lives, a file may grow to `bytes` at most (RLIMIT_FSIZE, as
// `ulimit -f` or a full quota gives) and a write past that fails with EFBIG,
// SIGXFSZ being ignored as the program ignores it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t saved_ = 0;
  void (*signal_)(int) = nullptr;
};

// Whether part stands in text: the check of most output assertions.
inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Service path prefixes of the fake deployment.
std::string StrellPath(const std::string& rest);   // "/quillmont-strell" + rest
std::string BackendPath(const std::string& rest);  // "/quillmont-corvane-api" + rest

}  // namespace commands::testing

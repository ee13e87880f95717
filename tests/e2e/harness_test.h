#pragma once

// Runs the built corvane in a throwaway HOME and working folder, with an
// environment of the test's choosing, and captures what it writes.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/eventually_test.h"
#include "tests/fake/fake.h"

namespace e2e {

enum class StdinKind {
  Null,      // /dev/null: not a terminal, the end of input at once
  Text,      // a pipe that gives `text` and then ends
  OpenPipe,  // a pipe that stays open and silent until the program exits
  Terminal,  // a pseudo-terminal; `dialog` is typed into it
};

// Waits until standard error shows `waitFor` (after the previous step's
// text), then types `send`.
struct Step {
  std::string waitFor;
  std::string send;
};

// Where standard output goes.
enum class StdoutKind {
  Pipe,        // a pipe, read into Result::out
  File,        // Input::outFile (such as /dev/full)
  Terminal,    // a pseudo-terminal of its own (no line-end translation), read into Result::out
  ClosedPipe,  // a pipe whose reading end is already closed
};

struct Input {
  StdinKind kind = StdinKind::Null;
  std::string text;
  std::vector<Step> dialog;
  StdoutKind out = StdoutKind::Pipe;
  std::string outFile = "";      // for StdoutKind::File
  bool errTerminal = false;      // standard error on a pseudo-terminal, read into Result::err
  long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes; -1: as the test runs
  bool ignoreSigpipe = false;    // started with SIGPIPE ignored, as some shells start children
  // A line for /bin/sh to run in place of the program, with the folder of
  // the built corvane first on PATH (the arguments of Run are then unused):
  // a hint the program printed, pasted as a user would.
  std::string shell = "";
};

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

using lib::base::testing::Eventually;

// Prints a result for a failed expectation.
std::ostream& operator<<(std::ostream& os, const Result& r);

class CLITest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs corvane with `args` in the working folder; once standard output
  // shows `interruptAfter` (when given), the program gets one SIGINT.
  Result Run(const std::vector<std::string>& args, const Input& in = {},
             const std::string& interruptAfter = "");
  // Runs corvane; the program gets one SIGINT once `interruptWhen`, asked
  // with what it has written so far every few milliseconds, says so.
  Result RunInterrupted(const std::vector<std::string>& args, const Input& in,
                        const std::function<bool(const Result&)>& interruptWhen);

  // The child's environment: HOME and PATH, and what the test sets.
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  void UnsetEnv(const std::string& name) { env_.erase(name); }
  // The child's address space is limited to `bytes` (RLIMIT_AS, as ulimit
  // -v or a container gives); 0: no limit.
  void LimitAddressSpace(uint64_t bytes) { addressSpace_ = bytes; }

  // A fake deployment; with `apiKey` every request but the probes needs it.
  std::unique_ptr<fake::Server> StartFake(const std::string& apiKey = "", fake::Options o = {},
                                          fake::DataOptions data = {});

  std::string ConfigDir() const { return home_ + "/.config/corvane"; }
  std::string DefaultFile() const { return ConfigDir() + "/.env"; }
  std::string EnvFile(const std::string& name) const {
    return ConfigDir() + "/envs/" + name + ".env";
  }

  static void WriteFile(const std::string& path, const std::string& content, int mode = 0600);
  static std::string ReadFile(const std::string& path);  // "<missing>" when absent
  static void RemoveAll(const std::string& path);
  static bool Exists(const std::string& path);
  static int ModeOf(const std::string& path);
  // The names in a folder, sorted.
  static std::vector<std::string> List(const std::string& dir);

  std::string root_, home_, work_;
  std::map<std::string, std::string> env_;
  uint64_t addressSpace_ = 0;
};

bool Contains(const std::string& s, const std::string& sub);

}  // namespace e2e

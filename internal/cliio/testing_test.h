/*
 * Points the program's output at string streams for each test, with colour, JSON and CSV output
 * off at the start, and puts the former streams back afterwards.
 */
#pragma once

// Captured streams and plain colours for the cliio tests.

#include <gtest/gtest.h>

#include <sstream>

#include "internal/cliio/output.h"
#include "lib/term/color.h"

namespace cliio {

class CliioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib::term::SetColorProfile(lib::term::ColorProfile::None);
    jsonOutput = false;
    csvOutput = false;
    // `saved_.in` is read before the assignment, so input is descriptor 0.
    saved_ = SetStreams(Streams{&out, &err, saved_.in});
  }
  void TearDown() override {
    SetStreams(saved_);
    jsonOutput = false;
    lib::term::SetColorProfile(lib::term::ColorProfile::None);
  }
  void Colour() { lib::term::SetColorProfile(lib::term::ColorProfile::ANSI256); }
  void SetStdin(int fd) { SetStreams(Streams{&out, &err, fd}); }

  std::ostringstream out, err;

 private:
  Streams saved_{nullptr, nullptr, 0};
};

}  // namespace cliio

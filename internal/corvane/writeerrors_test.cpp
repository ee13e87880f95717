// Tests of the refused-write errors.

#include "internal/corvane/writeerrors.h"

#include <gtest/gtest.h>

#include "lib/base/fmt.h"

namespace corvane {
namespace {

// Forty characters, of which the expected texts below show the first eight, 01234567.
const std::string kSHA40 = "0123456789abcdef0123456789abcdef01234567";

TEST(WriteErrorsTest, StaleWriteTexts) {
  // One case for each combination of known and unknown heads, then one with heads of 3 and 8
  // characters, which must appear uncut.
  struct Case {
    StaleWriteError e;
    std::string text;
  } cases[] = {
      {{"cs1", "", ""},
       "changeset cs1 moved on while this was being written, so nothing was written"},
      {{"cs1", "", kSHA40},
       "changeset cs1 moved on to 01234567 while this was being written, so nothing was written"},
      {{"cs1", kSHA40, "fedcba9876543210"},
       "changeset cs1 moved on from 01234567 to fedcba98, so nothing was written"},
      {{"cs1", kSHA40, ""}, "changeset cs1 moved on from 01234567, so nothing was written"},
      {{"cs1", "abc", "12345678"},
       "changeset cs1 moved on from abc to 12345678, so nothing was written"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.Error(), c.text);
    // Wrapped once, so that the lookup by type has to go through the chain and the outer text has
    // to contain the inner one.
    lib::base::Error wrapped = lib::base::Errorf("save failed: %w", NewStaleWriteError(c.e));
    const StaleWriteError* found = lib::base::As<StaleWriteError>(wrapped);
    // Fatal on failure, since the next line dereferences the pointer.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Expected, c.e.Expected);
    EXPECT_EQ(wrapped.Text(), "save failed: " + c.text);
  }
  EXPECT_EQ(shortSHA("12345678"), "12345678");
  EXPECT_EQ(shortSHA("123456789"), "12345678");
  EXPECT_EQ(shortSHA(""), "");
}

TEST(WriteErrorsTest, MissingPathText) {
  // The changeset ID is filled in but must not show up in the text.
  MissingPathError e{"cs-not-named", {"src/a.cc", "docs/b.md"}};
  EXPECT_EQ(
      e.Error(),
      "not in the version this save is based on: src/a.cc, docs/b.md, so nothing was written");
  lib::base::Error err = lib::base::Errorf("x: %w", NewMissingPathError(e));
  ASSERT_NE(lib::base::As<MissingPathError>(err), nullptr);
  // The lookup must keep the two refusals apart, or a caller would handle one as the other.
  EXPECT_EQ(lib::base::As<StaleWriteError>(err), nullptr);
}

TEST(WriteErrorsTest, RefusalBody) {
  // The two raw literals join into one body. Its member "other" has no field in the record and
  // must not make the parse fail.
  auto b = parseStrellErrorBody(
      R"({"error_code":"head-moved","content":{"msg":"moved","stderr":{"sideloads":)"
      R"({"head_sha":"h","expected_head_sha":"e","paths":["a","b"]}}},"other":1})");
  ASSERT_TRUE(b.ok()) << b.error().Text();
  EXPECT_EQ(b->error_code, "head-moved");
  EXPECT_EQ(b->content.msg, "moved");
  EXPECT_EQ(b->content.stderr_.sideloads.head_sha, "h");
  EXPECT_EQ(b->content.stderr_.sideloads.expected_head_sha, "e");
  EXPECT_EQ(b->content.stderr_.sideloads.paths, (std::vector<std::string>{"a", "b"}));

  // A null object counts as absent: the parse succeeds and the fields stay empty.
  auto empty = parseStrellErrorBody(R"({"content":null})");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->error_code, "");

  // In order: an array at the top, a number for a text, a text for an object, a text for a list
  // three levels down, and input that isn't JSON.
  for (const char* bad : {"[1]", R"({"error_code":1})", R"({"content":"x"})",
                          R"({"content":{"stderr":{"sideloads":{"paths":"a"}}}})", "nope"}) {
    EXPECT_FALSE(parseStrellErrorBody(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace corvane

// Tests of error values: identity, Is and As through chains, Join.

#include "lib/base/error.h"

#include <gtest/gtest.h>

#include "lib/base/result.h"

namespace lib::base {
namespace {

// Checks that errors compare by origin and not by text, that Is and As search whole trees of
// causes, and that Join leaves out empty errors. The later tests cover TRY, which hands back a
// value or returns the error from the enclosing function. ErrA and ErrB are the sentinels that the
// chain tests look for.
const Error ErrA = Error::New("a");
const Error ErrB = Error::New("b");

struct Stale {
  std::string path;
};

TEST(ErrorTest, NoErrorIsFalse) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Text(), "");
  EXPECT_TRUE(none.Causes().empty());
  EXPECT_TRUE(Error::New("x"));
}

TEST(ErrorTest, SameTextIsNotSameError) {
  EXPECT_FALSE(Is(Error::New("a"), ErrA));
  EXPECT_TRUE(Is(ErrA, ErrA));
}

TEST(ErrorTest, IsAndAsThroughChains) {
  Error payload = Error::WithPayload("stale", Stale{"x.go"});
  // The payload sits three levels below outer, in the second branch of "both", so finding it takes
  // the full depth-first search.
  Error two = Error::Wrap("both", {ErrA, Error::Wrap("inner", {payload})});
  Error outer = Error::Wrap("outer", {two});
  struct Case {
    const char* name;
    Error err;
    bool isA, isB;
    bool hasStale;
  } cases[] = {
      {"sentinel itself", ErrA, true, false, false},
      {"second branch of several causes", Error::Wrap("x", {ErrB, ErrA}), true, true, false},
      {"deep payload", outer, true, false, true},
      {"no error", Error(), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Is(c.err, ErrA), c.isA);
    EXPECT_EQ(Is(c.err, ErrB), c.isB);
    const Stale* s = As<Stale>(c.err);
    EXPECT_EQ(s != nullptr, c.hasStale);
    if (s) {
      EXPECT_EQ(s->path, "x.go");
    }
  }
  // A payload of another type does not match, even though the chain holds one.
  EXPECT_EQ(As<int>(outer), nullptr);
}

TEST(ErrorTest, JoinSkipsNoErrors) {
  EXPECT_FALSE(Join({Error(), Error()}));
  Error j = Join({ErrA, Error(), ErrB});
  EXPECT_EQ(j.Text(), "a\nb");
  EXPECT_TRUE(Is(j, ErrB));
}

Result<int> Half(int n) {
  if (n % 2) return Error::New("odd");
  return n / 2;
}

// Quarter(6) passes the first TRY with 3 and fails in the second, as 3 is odd; Quarter(8) goes 8,
// 4, 2.
Result<int> Quarter(int n) {
  int h = TRY(Half(n));
  return TRY(Half(h));
}

Status Check(int n) {
  TRY(Half(n));
  return Ok();
}

TEST(ResultTest, TryReturnsEarly) {
  EXPECT_EQ(*Quarter(8), 2);
  auto r = Quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "odd");
  EXPECT_TRUE(Check(2).ok());
  EXPECT_EQ(Check(3).error().Text(), "odd");
}

// A unique_ptr cannot be copied, so this compiles only if Result and TRY move the value out.
TEST(ResultTest, MoveOnlyValues) {
  auto make = []() -> Result<std::unique_ptr<int>> { return std::make_unique<int>(7); };
  auto use = [&]() -> Result<int> {
    auto p = TRY(make());
    return *p;
  };
  EXPECT_EQ(*use(), 7);
}

}  // namespace
}  // namespace lib::base

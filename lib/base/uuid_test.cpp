// Tests of UUID parsing and random UUIDs.

#include "lib/base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace lib::base {
namespace {

// Every spelling must come back from String() as the same lower-case text, which checks parsing
// and printing together.
TEST(UUIDTest, ParsesEveryForm) {
  const char* want = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  const char* forms[] = {
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
      "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "URN:UUID:6ba7B810-9dad-11d1-80b4-00c04fd430c8",
      "6ba7b8109dad11d180b400c04fd430c8",
  };
  for (const char* s : forms) {
    auto id = UUID::Parse(s);
    ASSERT_TRUE(id.ok()) << s << ": " << id.error().Text();
    EXPECT_EQ(id->String(), want) << s;
    // Byte 6 of this UUID is 0x11, and its high half is the version, 1.
    EXPECT_EQ(id->Version(), 1) << s;
  }
  EXPECT_EQ(UUID::Parse(want)->Bytes()[0], 0x6b);
  EXPECT_TRUE(UUID::Parse("00000000-0000-0000-0000-000000000000")->IsNil());
}

// The cases reach each way Parse can fail: a length it does not know, a wrong urn prefix, wrong
// brackets at either end, a missing dash, and a bad digit in both the dashed and the bare form.
// The texts are compared whole, so a change of wording in Parse breaks this test.
TEST(UUIDTest, RefusesBadForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid UUID length: 0"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "invalid UUID length: 35"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8 ", "invalid UUID length: 37"},
      {"urx:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid urn prefix: \"urx:uuid:\""},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
      {"[6ba7b810-9dad-11d1-80b4-00c04fd430c8]", "invalid UUID format"},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8)", "invalid UUID format"},
      {"6ba7b8109dad11d180b400c04fd430cZ", "invalid UUID format"},
      {"+ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
  };
  for (const auto& [in, want] : cases) {
    auto id = UUID::Parse(in);
    ASSERT_FALSE(id.ok()) << in;
    EXPECT_EQ(id.error().Text(), want) << in;
  }
}

TEST(UUIDTest, RandomIsVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = UUID::NewRandom();
    ASSERT_TRUE(id.ok());
    std::string s = id->String();
    EXPECT_EQ(id->Version(), 4);
    EXPECT_EQ(s[14], '4');
    // Characters 14 and 19 are the first digits of bytes 6 and 8, where NewRandom sets the version
    // and the variant. The variant leaves two bits random, hence four allowed digits.
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    EXPECT_EQ(UUID::Parse(s).value(), *id);
    seen.insert(s);
  }
  // A repeated UUID would collapse in the set and leave fewer than 50.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace lib::base

// Tests of CSV writing: quoting and record order.

#include "lib/base/csv.h"

#include <gtest/gtest.h>

namespace lib::base {
namespace {

TEST(CSVTest, QuotesAsGoDoes) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"a", "b", "c"}, "a,b,c\n"},
      {{"", "", ""}, ",,\n"},
      {{}, "\n"},
      {{"a,b"}, "\"a,b\"\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
      {{"\""}, "\"\"\"\"\n"},
      {{"two\nlines"}, "\"two\nlines\"\n"},
      {{"cr\rhere"}, "\"cr\rhere\"\n"},
      {{" lead"}, "\" lead\"\n"},
      {{"\tlead"}, "\"\tlead\"\n"},
      {{"\u00a0nbsp"}, "\"\u00a0nbsp\"\n"},
      {{"\u3000wide"}, "\"\u3000wide\"\n"},
      {{"trail "}, "trail \n"},
      {{"in side"}, "in side\n"},
      {{"\\."}, "\"\\.\"\n"},
      {{"\\.x"}, "\\.x\n"},
      {{"\xff bad"}, "\xff bad\n"},
      {{"é", "日本"}, "é,日本\n"},
      {{"x", "y,z", "1.5"}, "x,\"y,z\",1.5\n"},
  };
  for (const auto& [fields, want] : cases) {
    std::string out;
    AppendCSVRecord(out, fields);
    EXPECT_EQ(out, want);
  }
}

TEST(CSVTest, FormatsRecordsInOrder) {
  EXPECT_EQ(FormatCSV({{"name", "value"}, {"k", "v, w"}}), "name,value\nk,\"v, w\"\n");
  EXPECT_EQ(FormatCSV({}), "");
}

}  // namespace
}  // namespace lib::base

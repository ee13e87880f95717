// Tests of the settings-file reader.

#include "lib/dotenv/dotenv.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <utility>

#include "lib/sys/fs.h"

namespace lib::dotenv {
namespace {

// Tests the settings-file reader from text up to the process environment. Tables of inputs pin
// down the syntax and the exact error texts of Parse, and smaller tests cover the helpers built on
// it or on its entries. The last tests use a fixture that writes a real file and load it, so they
// change environment variables shared by the whole process and have to clear them again.
struct Case {
  const char* name;
  std::string text;
  Entries want;
};

// A '#' starts a comment only if the character before it is a blank. In "B=#c" that character is
// '=', so the value is "#c"; in "C= # only" it is a space, so the value is empty.
TEST(DotenvTest, Syntax) {
  const Case cases[] = {
      {"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"no final line break", "A=1", {{"A", "1"}}},
      {"CRLF", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"export prefix", "export A=1\nexport\tB=2\n", {{"A", "1"}, {"B", "2"}}},
      {"export as a key", "export=1\nexported=2\n", {{"export", "1"}, {"exported", "2"}}},
      {"comments and blank lines", "# top\n\n   \n  # indented\nA=1\n#B=2\n", {{"A", "1"}}},
      {"spaces around key and value",
       "  A  =  padded value  \n\tB\t=\tx\t\n",
       {{"A", "padded value"}, {"B", "x"}}},
      {"empty values", "A=\nB=   \nC=''\nD=\"\"\n", {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}},
      {"comment after unquoted value",
       "A=value # note\nB=value\t# tab\nC= # only\n",
       {{"A", "value"}, {"B", "value"}, {"C", ""}}},
      {"hash without a space before it is kept",
       "A=a#b\nB=#c\nC=http://h/#frag\n",
       {{"A", "a#b"}, {"B", "#c"}, {"C", "http://h/#frag"}}},
      {"value cut at the first comment", "A=x # one # two\n", {{"A", "x"}}},
      {"equals sign in the value",
       "A=b=c\nURL=https://h/?q=1&r=2\n",
       {{"A", "b=c"}, {"URL", "https://h/?q=1&r=2"}}},
      {"single quotes are literal",
       R"(A='a\nb $HOME # not a comment ')"
       "\n",
       {{"A", R"(a\nb $HOME # not a comment )"}}},
      {"single quote ends at the next quote",
       R"(A='back\' B=1)"
       "\n",
       {{"A", "back\\"}, {"B", "1"}}},
      {"double quote escapes",
       R"(A="n\n r\r t\t bs\\ q\" s\' d\$ x\y")"
       "\n",
       {{"A",
         "n\n r\r t\t bs\\ q\" s' d$ x"
         "y"}}},
      {"double quotes span lines",
       "A=\"first\nsecond\"\nB=2\n",
       {{"A", "first\nsecond"}, {"B", "2"}}},
      {"single quotes span lines", "A='first\nsecond'\n", {{"A", "first\nsecond"}}},
      {"no expansion", "A=$HOME\nB=\"${HOME}/x\"\n", {{"A", "$HOME"}, {"B", "${HOME}/x"}}},
      {"comment after a quoted value", "A=\"v\" # note\nB='w'#tight\n", {{"A", "v"}, {"B", "w"}}},
      {"another entry after a quoted value", "A=\"v\" B=2\n", {{"A", "v"}, {"B", "2"}}},
      {"spaces kept inside quotes", "A=\"  x  \"\n", {{"A", "  x  "}}},
      {"dots and digits in keys", "a.b_1=x\n_X=y\n", {{"a.b_1", "x"}, {"_X", "y"}}},
      {"repeated key appears twice", "A=1\nA=2\n", {{"A", "1"}, {"A", "2"}}},
      {"nothing", "", {}},
      {"only comments", "# a\n# b", {}},
  };
  for (const Case& c : cases) {
    auto got = Parse(c.text);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    // Whole lists are compared, so order and repeated keys count as well as values.
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(DotenvTest, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"A=\"open", "line 1: unterminated quoted value"},
      {"A=1\nB='open\nC=3\n", "line 2: unterminated quoted value"},
      {"A=\"escaped end\\\"", "line 1: unterminated quoted value"},
      {"A=1\n\nNOEQUALS\n", "line 3: expected KEY=value"},
      {"export A\n", "line 1: expected KEY=value"},
      {"=value\n", "line 1: empty variable name"},
      {"MY-KEY=1\n", "line 1: unexpected character \"-\" in variable name"},
      {"MY KEY=1\n", "line 1: unexpected character \" \" in variable name"},
      {"A=\"x\"y\n", "line 1: expected KEY=value"},
      {"A=\"two\nlines\"\nbad line\n", "line 3: expected KEY=value"},
  };
  for (const auto& [text, want] : cases) {
    auto got = Parse(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().Text(), want) << text;
  }
}

TEST(DotenvTest, ParseLine) {
  EXPECT_EQ(ParseLine("export KEY = v # c").value(), (Entry{"KEY", "v"}));
  EXPECT_EQ(ParseLine("# comment").value(), std::nullopt);
  EXPECT_EQ(ParseLine("   ").value(), std::nullopt);
  // Two entries on one line give nothing rather than the first of them.
  EXPECT_EQ(ParseLine("A='1' B='2'").value(), std::nullopt);
  EXPECT_EQ(ParseLine("KEY=\"starts here").error().Text(), "line 1: unterminated quoted value");
}

// The rest keeps its blanks, so "K = 'rest " yields " 'rest ". Names are stricter here than in
// Parse, which would accept both 9BAD and a.b as keys. In export="x no blank follows the word, so
// export is itself the key.
TEST(DotenvTest, OpeningOfALineThatDoesNotCloseOnIt) {
  struct Row {
    std::string line;
    std::optional<std::pair<std::string, std::string>> want;  // key, rest
  } rows[] = {
      {"KEY=\"opens", std::pair{"KEY", "\"opens"}},
      {"  export\t K = 'rest ", std::pair{"K", " 'rest "}},
      {"export=\"x", std::pair{"export", "\"x"}},
      {"exported_1=", std::pair{"exported_1", ""}},
      {"_a = b = c", std::pair{"_a", " b = c"}},
      {"9BAD=\"x", std::nullopt},
      {"a.b=\"x", std::nullopt},
      {"# K=\"x", std::nullopt},
      {"no equals sign", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) {
    auto got = OpeningOf(r.line);
    ASSERT_EQ(got.has_value(), r.want.has_value()) << r.line;
    // Both sides are empty here, as the assertion above made sure, and reading r.want below would
    // be undefined.
    if (!got) continue;
    EXPECT_EQ(got->key, r.want->first) << r.line;
    EXPECT_EQ(got->rest, r.want->second) << r.line;
  }
}

TEST(DotenvTest, LookupAndMapTakeTheLastValue) {
  Entries e = Parse("A=1\nB=x\nA=2\n").value();
  EXPECT_EQ(Lookup(e, "A"), "2");
  EXPECT_EQ(Lookup(e, "C"), std::nullopt);
  EXPECT_EQ(ToMap(e), (std::map<std::string, std::string>{{"A", "2"}, {"B", "x"}}));
}

// Gives each test its own directory and removes the variables afterwards, so that the tests do not
// depend on their order.
class DotenvFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = lib::sys::MkdirTemp("", "corvane-dotenv-*").value(); }
  void TearDown() override {
    EXPECT_TRUE(lib::sys::RemoveAll(dir_).ok());
    // Variables outlive a test, and Apply would take one left behind as already defined and skip
    // it.
    for (const char* k : {"CORVANE_DOTENV_SET", "CORVANE_DOTENV_EMPTY", "CORVANE_DOTENV_NEW",
                          "CORVANE_DOTENV_TWICE"}) {
      unsetenv(k);
    }
  }
  // The file name is fixed, so a test works with one settings file at a time. A failed write is
  // recorded but does not stop the test.
  std::string Write(const std::string& text) {
    std::string p = dir_ + "/.env";
    EXPECT_TRUE(lib::sys::WriteFileAtomic(p, text, 0600).ok());
    return p;
  }
  std::string dir_;
};

// Covers the four cases Apply tells apart: defined, defined as empty, not defined, and given twice
// in the file.
TEST_F(DotenvFileTest, LoadNeverOverridesADefinedVariable) {
  setenv("CORVANE_DOTENV_SET", "shell", 1);
  setenv("CORVANE_DOTENV_EMPTY", "", 1);
  // Clears a value the test process may have inherited, which would keep the file's value out.
  unsetenv("CORVANE_DOTENV_NEW");
  std::string p = Write(
      "CORVANE_DOTENV_SET=file\nCORVANE_DOTENV_EMPTY=file\nCORVANE_DOTENV_NEW=file\n"
      "CORVANE_DOTENV_TWICE=first\nCORVANE_DOTENV_TWICE=second\n");
  ASSERT_TRUE(Load(p).ok());
  EXPECT_STREQ(getenv("CORVANE_DOTENV_SET"), "shell");
  EXPECT_STREQ(getenv("CORVANE_DOTENV_EMPTY"), "");
  EXPECT_STREQ(getenv("CORVANE_DOTENV_NEW"), "file");
  // Apply adds the key once, when it first meets it, but takes the value from ToMap, where the
  // later one has replaced the first.
  EXPECT_STREQ(getenv("CORVANE_DOTENV_TWICE"), "second");

  // Apply looks at the environment afresh on each call, so only the variable removed here is set
  // again. The repeated key is still defined from the first load and is not in the returned list.
  unsetenv("CORVANE_DOTENV_NEW");
  auto set = Apply(Read(p).value());
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(*set, std::vector<std::string>{"CORVANE_DOTENV_NEW"});
}

TEST_F(DotenvFileTest, ReadErrors) {
  auto missing = Read(dir_ + "/none.env");
  ASSERT_FALSE(missing.ok());
  // The cause can be recognised by its error value, without comparing text.
  EXPECT_TRUE(lib::base::Is(missing.error(), lib::sys::ErrNotExist));
  EXPECT_EQ(missing.error().Text(), "open " + dir_ + "/none.env: no such file or directory");

  std::string p = Write("OK=1\nBROKEN=\"never closed\n");
  EXPECT_EQ(Read(p).error().Text(), p + ": line 2: unterminated quoted value");
  EXPECT_FALSE(Load(p).ok());
  // OK=1 comes before the broken line, but Parse returns either all entries or an error, so Load
  // never reaches Apply. The check needs an environment in which OK is not already defined.
  EXPECT_EQ(getenv("OK"), nullptr);  // nothing is applied from a file that does not parse
}

}  // namespace
}  // namespace lib::dotenv

// Tests of Go-style formatting, verb by verb.

#include "lib/base/fmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace lib::base {
namespace {

using namespace std::chrono_literals;

// Converts each argument with MakeFmtArg, the step Sprintf takes before it calls SprintfArgs, so
// values of different types fit into one table row. A string literal arrives as a const char*
// without its length; text with an embedded NUL must be passed as a std::string built with an
// explicit size. Args() gives an empty vector, which the MISSING rows rely on.
template <class... A>
std::vector<FmtArg> Args(const A&... a) {
  return {MakeFmtArg(a)...};
}

// One table row, filled by position: format, arguments, expected text. The format is only a
// borrowed pointer, so rows use string literals, which outlive the table.
struct Case {
  const char* format;
  std::vector<FmtArg> args;
  std::string want;
};

// Has no ToFmtArg of its own: HasStringMethod finds String(), and MakeFmtArg then builds a Custom
// argument from its text. Strings verbs therefore work on it, and %q quotes the returned text.
struct Stringy {
  std::string String() const { return "custom!"; }
};

// Goes through the ToFmtArg overload for enumerations, which casts to the underlying int, so Red
// prints as 2 and not by name.
enum class Color { Red = 2 };

// Calls SprintfArgs directly because the arguments are converted already. EXPECT_EQ lets the
// remaining rows run after a mismatch, and the streamed format tells which row failed, since all
// rows report the same line.
void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(SprintfArgs(c.format, c.args), c.want) << "format " << c.format;
  }
}

TEST(SprintfTest, Quoting) {
  RunTable({
      {"%q", Args("abc"), R"("abc")"},
      {"%q", Args("\a\b\f\n\r\t\v\"\\"), R"("\a\b\f\n\r\t\v\"\\")"},
      {"%q", Args(std::string("\x00\x01\x1f\x7f", 4)), R"("\x00\x01\x1f\x7f")"},
      {"%q",
       Args("abc\xff"
            "def"),
       R"("abc\xffdef")"},
      {"%q", Args("\xe2\x82"), R"("\xe2\x82")"},          // truncated sequence
      {"%q", Args("\xed\xa0\x80"), R"("\xed\xa0\x80")"},  // encoded surrogate
      {"%q", Args("\xc0\xaf"), R"("\xc0\xaf")"},          // overlong
      {"%q", Args("日本語 ☺ é"), R"("日本語 ☺ é")"},
      {"%q", Args("\u00ad"), R"("\u00ad")"},  // soft hyphen: format character
      {"%q", Args("\u00a0"), R"("\u00a0")"},  // no-break space
      {"%q", Args("\u2028"), R"("\u2028")"},  // line separator
      {"%q", Args("\u200b"), R"("\u200b")"},  // zero width space
      {"%q", Args("\ufeff"), R"("\ufeff")"},  // byte order mark
      {"%q", Args("\U000e0001"), R"("\U000e0001")"},
      {"%q", Args("\U0001f600"), R"("😀")"},
      {"%q", Args("\ufffd"), R"("�")"},        // a real U+FFFD is printable
      {"%q", Args("e\u0301"), "\"e\u0301\""},  // combining marks are printable
      {"%+q", Args("日本\xff"), R"("\u65e5\u672c\xff")"},
      {"%+q", Args("\U0001f600"), R"("\U0001f600")"},
      {"%#q", Args("a\"b"), "`a\"b`"},
      {"%#q", Args("a`b"), R"("a`b")"},
      {"%#q", Args("tab\there"), "`tab\there`"},
      {"%#q", Args("nl\n"), R"("nl\n")"},
      {"%10q", Args("⌘"), R"(       "⌘")"},
      {"%-10q|", Args("⌘"), R"("⌘"       |)"},
      {"%.2q", Args("日本語"), R"("日本")"},
      {"%q", Args('x'), R"('x')"},  // a char is a byte; %q quotes it as a rune
      {"%q", Args(0x263a), R"('☺')"},
      {"%+q", Args(0x263a), R"('\u263a')"},
      {"%q", Args(int('\n')), R"('\n')"},
      {"%q", Args(int('\'')), R"('\'')"},
      {"%q", Args(int('"')), R"('"')"},
      {"%q", Args(0x110000), R"('�')"},
      {"%q", Args(int64_t{-1}), R"('�')"},
      {"%q", Args(0xD800), R"('�')"},
      {"%q", Args(std::vector<std::string>{"a", "b c"}), R"(["a" "b c"])"},
  });
  // Calls Quote without the format parser, to show that it gives the same escapes as %q, including
  // \xfe for a byte that isn't valid UTF-8.
  EXPECT_EQ(Quote("x\ty\xfe"), R"("x\ty\xfe")");
}

TEST(SprintfTest, StringsAndWidths) {
  // Precision applies before width: %5.1s keeps one rune of 日本語 and then adds 4 spaces. For %s
  // precision counts runes, but for %x it counts input bytes, so %.1x of 日 (e6 97 a5) gives e6. A
  // negative * width means left alignment: -4 acts like the - flag with width 4. The - flag also
  // overrides 0, so %-05s pads with spaces on the right.
  RunTable({
      {"%s", Args("abc"), "abc"},
      {"%v", Args(std::string("abc")), "abc"},
      {"%5s|", Args("abc"), "  abc|"},
      {"%-5s|", Args("abc"), "abc  |"},
      {"%05s", Args("abc"), "00abc"},
      {"%-05s|", Args("abc"), "abc  |"},
      {"%.2s", Args("abcdef"), "ab"},
      {"%.2s", Args("日本語"), "日本"},
      {"%5.1s|", Args("日本語"), "    日|"},
      {"%-8s|", Args("héllo"), "héllo   |"},
      {"%6s|", Args("日本"), "    日本|"},        // widths count runes, not columns
      {"%4s|", Args("\xff\xfe"), "  \xff\xfe|"},  // an invalid byte is one rune
      {"%*s|", Args(6, "ab"), "    ab|"},
      {"%-*s|", Args(4, "ab"), "ab  |"},
      {"%*s|", Args(-4, "ab"), "ab  |"},
      {"%.*s", Args(1, "ab"), "a"},
      {"%x", Args("abc"), "616263"},
      {"%X", Args("\xff\xf0\x0f\xff"), "FFF00FFF"},
      {"% x", Args("abc"), "61 62 63"},
      {"%#x", Args("abc"), "0x616263"},
      {"% #x", Args("abc"), "0x61 0x62 0x63"},
      {"%x", Args("日"), "e697a5"},
      {"%.1x", Args("日"), "e6"},
      {"%8x|", Args(""), "        |"},
      {"%10x|", Args("ab"), "      6162|"},
      {"%-10x|", Args("ab"), "6162      |"},
      {"%s", Args(std::string_view("view")), "view"},
      {"%s", Args(Stringy{}), "custom!"},
      {"%q", Args(Stringy{}), R"("custom!")"},
      {"%%", Args(), "%"},
      {"%5%", Args(), "%"},
      {"a%sb", Args(""), "ab"},
  });
}

TEST(SprintfTest, Integers) {
  // With the 0 flag the sign counts toward the width: %08d of -12345 is the sign and 7 digits. The
  // 0x prefix does not, so %#08x of 255 has 8 digits after it, 10 characters in all. The int64
  // minimum matters because its magnitude doesn't fit in int64_t. The %c row with 0x100000000 has
  // 32 zero low bits, so narrowing before the range check would give a NUL in place of U+FFFD.
  RunTable({
      {"%d", Args(12345), "12345"},
      {"%v", Args(-12345), "-12345"},
      {"%+d", Args(12345), "+12345"},
      {"%+v", Args(12345), "12345"},  // + with v is %+v, not a sign
      {"% d", Args(12345), " 12345"},
      {"%08d", Args(-12345), "-0012345"},
      {"%+08d", Args(12345), "+0012345"},
      {"%-8d|", Args(12345), "12345   |"},
      {"%-08d|", Args(12345), "12345   |"},
      {"%.3d", Args(7), "007"},
      {"%6.3d|", Args(7), "   007|"},
      {"%06.3d|", Args(7), "   007|"},  // precision cancels zero padding
      {"%.0d|", Args(0), "|"},
      {"%5.0d|", Args(0), "     |"},
      {"%d", Args(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {"%d", Args(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {"%x", Args(0x1234abcd), "1234abcd"},
      {"%X", Args(0x1234abcd), "1234ABCD"},
      {"%#x", Args(0), "0x0"},
      {"%#X", Args(255), "0XFF"},
      {"%#08x", Args(255), "0x000000ff"},
      {"%x", Args(-255), "-ff"},
      {"%b", Args(5), "101"},
      {"%#b", Args(5), "0b101"},
      {"%o", Args(8), "10"},
      {"%#o", Args(8), "010"},
      {"%O", Args(8), "0o10"},
      {"%c", Args(0x65e5), "日"},
      {"%3c|", Args(0x2318), "  ⌘|"},
      {"%-3c|", Args(0x2318), "⌘  |"},
      {"%c", Args(uint64_t{0x100000000}), "\ufffd"},
      {"%U", Args(0x1), "U+0001"},
      {"%U", Args(0x12345), "U+12345"},
      {"%#U", Args(0x2318), "U+2318 '⌘'"},
      {"%#U", Args(int('\n')), "U+000A"},
      {"%10.6U|", Args(0x2318), "  U+002318|"},
      {"%#-14.6U|", Args(0x2318), "U+002318 '⌘'  |"},
      {"%v", Args(uint8_t{200}), "200"},
      {"%d", Args('A'), "65"},  // a char is a byte
      {"%c", Args('A'), "A"},
      {"%#v", Args(7u), "0x7"},
      {"%#v", Args(-7), "-7"},
      {"%v", Args(Color::Red), "2"},
      {"%t", Args(true), "true"},
      {"%v", Args(false), "false"},
      {"%6t|", Args(true), "  true|"},
  });
}

TEST(SprintfTest, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // %v writes the fewest digits that read back as the same value and turns to an exponent outside
  // a range: 123456 stays plain, 1234567 becomes 1.234567e+06. The two 0.1f rows carry the same
  // double in FmtArg::f; only typeName, float32 or float64, tells the formatter which shortest
  // form to use. 9007199254740993.0 is 2^53+1, which a double can't hold, so it is already ...992
  // when passed. Infinity ignores the 0 flag and is padded with spaces.
  RunTable({
      {"%v", Args(1e21), "1e+21"},
      {"%v", Args(1e20), "1e+20"},
      {"%v", Args(100.0), "100"},
      {"%v", Args(123456.0), "123456"},
      {"%v", Args(1234567.0), "1.234567e+06"},
      {"%v", Args(0.000001), "1e-06"},
      {"%v", Args(0.0001), "0.0001"},
      {"%v", Args(0.1), "0.1"},
      {"%v", Args(0.1 + 0.2), "0.30000000000000004"},
      {"%v", Args(0.0), "0"},
      {"%v", Args(-0.0), "-0"},
      {"%v", Args(9007199254740993.0), "9.007199254740992e+15"},
      {"%v", Args(0.1f), "0.1"},  // float32 has its own shortest form
      {"%v", Args(static_cast<double>(0.1f)), "0.10000000149011612"},
      {"%g", Args(1e-7), "1e-07"},
      {"%G", Args(1e-7), "1E-07"},
      {"%.4g", Args(1234567.0), "1.235e+06"},
      {"%.3g", Args(1.0), "1"},
      {"%.2g", Args(100.0), "1e+02"},
      {"%e", Args(1.0), "1.000000e+00"},
      {"%E", Args(123456.789), "1.234568E+05"},
      {"%.0e", Args(15.0), "2e+01"},
      {"%e", Args(1e300), "1.000000e+300"},
      {"%f", Args(1.0), "1.000000"},
      {"%.2f", Args(3.14159), "3.14"},
      {"%.0f", Args(2.5), "2"},  // exact value, ties to even
      {"%.0f", Args(3.5), "4"},
      {"%.1f", Args(0.25), "0.2"},
      {"%.1f", Args(0.35), "0.3"},  // 0.35 is just below .35
      {"%8.3f|", Args(-1.0), "  -1.000|"},
      {"%08.3f", Args(-1.0), "-001.000"},
      {"%-8.3f|", Args(1.0), "1.000   |"},
      {"%+.3e", Args(0.0), "+0.000e+00"},
      {"% .2f", Args(1.5), " 1.50"},
      {"%+.1f", Args(-0.0), "-0.0"},
      {"%#g", Args(1.0), "1.00000"},
      {"%#g", Args(1e6), "1.00000e+06"},
      {"%#g", Args(123456.0), "123456."},
      {"%#.0f", Args(1.0), "1."},
      {"%#.4g", Args(0.0), "0.000"},
      {"%x", Args(1.0), "0x1p+00"},
      {"%X", Args(100.0), "0X1.9P+06"},
      {"%.1x", Args(1.0), "0x1.0p+00"},
      {"%b", Args(1.0), "4503599627370496p-52"},
      {"%v", Args(inf), "+Inf"},
      {"%f", Args(-inf), "-Inf"},
      {"%v", Args(nan), "NaN"},
      {"%+f", Args(nan), "+NaN"},
      {"% f", Args(nan), " NaN"},
      {"%06f|", Args(inf), "  +Inf|"},
      {"%F", Args(2.5), "2.500000"},
  });
}

TEST(SprintfTest, CompoundValues) {
  std::map<std::string, int> m{{"b", 2}, {"a", 1}};
  // Keys 10, 2 and 1 tell numeric sorting from textual sorting, which would put 10 before 2. The
  // container's own order is unspecified, so the row passes reliably only if the formatter sorts.
  std::unordered_map<int, std::string> um{{10, "c"}, {2, "b"}, {1, "a"}};
  std::map<std::string, std::vector<std::string>> nested{{"x", {"1", "2"}}, {"a", {}}};
  // Verb, flags and width apply to each element, not to the whole: %5d pads both numbers, and a
  // wrong verb leaves its marker inside the brackets. %q on the map quotes the string keys as text
  // but the int values as runes, so 1 becomes '\x01'. A vector of uint8_t picks the Bytes
  // overload: %s, %x and %q treat it as text, %v and %c go byte by byte. Empty optionals and null
  // C strings print like nullptr.
  RunTable({
      {"%v", Args(std::vector<int>{1, 2, 3}), "[1 2 3]"},
      {"%v", Args(std::vector<int>{}), "[]"},
      {"%v", Args(std::vector<std::string>{"a", "b"}), "[a b]"},
      {"%v", Args(std::vector<std::vector<std::string>>{{"a"}, {"b", "c"}}), "[[a] [b c]]"},
      {"%5d", Args(std::vector<int>{1, 2}), "[    1     2]"},
      {"%d", Args(std::vector<std::string>{"a"}), "[%!d(string=a)]"},
      {"%v", Args(m), "map[a:1 b:2]"},
      {"%v", Args(um), "map[1:a 2:b 10:c]"},
      {"%q", Args(m), R"(map["a":'\x01' "b":'\x02'])"},
      {"%v", Args(nested), "map[a:[] x:[1 2]]"},
      {"%v", Args(std::map<std::string, int>{}), "map[]"},
      {"%v", Args(std::vector<Error>{Error::New("boom"), Error()}), "[boom <nil>]"},
      {"%v", Args(std::vector<std::chrono::nanoseconds>{2min, 1500ms}), "[2m0s 1.5s]"},
      {"%v", Args(std::vector<uint8_t>{1, 2}), "[1 2]"},
      {"%s", Args(std::vector<uint8_t>{'h', 'i'}), "hi"},
      {"%x", Args(std::vector<uint8_t>{0xde, 0xad}), "dead"},
      {"%q", Args(std::vector<uint8_t>{'h', '\n'}), R"("h\n")"},
      {"%c", Args(std::vector<uint8_t>{'h', 'i'}), "[h i]"},
      {"%#v", Args(std::vector<uint8_t>{1, 255}), "[]byte{0x1, 0xff}"},
      {"%#v", Args(std::vector<std::string>{"a", "b"}), R"([]string{"a", "b"})"},
      {"%#v", Args(m), R"(map[string]int{"a":1, "b":2})"},
      {"%#v", Args("x\n"), R"("x\n")"},
      {"%v", Args(nullptr), "<nil>"},
      {"%6v|", Args(nullptr), " <nil>|"},
      {"%v", Args(std::optional<int>{}), "<nil>"},
      {"%v", Args(std::optional<int>{3}), "3"},
      {"%v", Args(std::make_shared<std::string>("p")), "p"},
      {"%v", Args(static_cast<const char*>(nullptr)), "<nil>"},
  });
}

TEST(SprintfTest, ErrorsDurationsAndTypes) {
  Error boom = Error::New("boom");
  // The %T row for int64_t expects "int", which GoIntName gives only where int64_t is long; for
  // long long it would give "int64". The "[]error" row depends on ElemTypeName, which takes the
  // name from a default-constructed Error, so an empty Error must carry "error" while a real one
  // reports its concrete type. Durations of any unit are cast to nanoseconds first, hence %d of 1s
  // is 1000000000.
  RunTable({
      {"%v", Args(boom), "boom"},
      {"%s", Args(boom), "boom"},
      {"%+v", Args(boom), "boom"},
      {"%q", Args(boom), R"("boom")"},
      {"%8v|", Args(boom), "    boom|"},
      {"%-8s|", Args(boom), "boom    |"},
      {"%w", Args(boom), "boom"},  // outside Errorf %w is %v
      {"%d", Args(boom), "&{%!d(string=boom)}"},
      {"%v", Args(Error()), "<nil>"},
      {"%s", Args(Error()), "%!s(<nil>)"},
      {"%v", Args(std::chrono::nanoseconds(2min)), "2m0s"},
      {"%v", Args(90min), "1h30m0s"},
      {"%s", Args(1500ms), "1.5s"},
      {"%8v|", Args(500ms), "   500ms|"},
      {"%q", Args(1us), R"("1µs")"},
      {"%d", Args(1s), "1000000000"},
      {"%f", Args(1s), "%!f(time.Duration=1000000000)"},
      {"%v", Args(-1500ms), "-1.5s"},
      {"%T", Args(1), "int"},
      {"%T", Args(int64_t{1}), "int"},
      {"%T", Args(static_cast<int16_t>(1)), "int16"},
      {"%T", Args(uint8_t{1}), "uint8"},
      {"%T", Args(1.5), "float64"},
      {"%T", Args(1.5f), "float32"},
      {"%T", Args(true), "bool"},
      {"%T", Args("a"), "string"},
      {"%T", Args(1s), "time.Duration"},
      {"%T", Args(boom), "*errors.errorString"},
      {"%T", Args(nullptr), "<nil>"},
      {"%T", Args(std::vector<std::string>{}), "[]string"},
      {"%T", Args(std::vector<Error>{}), "[]error"},
      {"%T", Args(std::map<std::string, int>{}), "map[string]int"},
      {"%T", Args(std::map<std::string, std::vector<int>>{}), "map[string][]int"},
      {"%10T|", Args(1.5), "   float64|"},
  });
}

TEST(SprintfTest, FormatErrors) {
  // A width inside a marker pads the value, not the marker. A rejected * argument is still
  // consumed: with 10000000 and 1, the width is refused and 1 is printed. %- finds no verb and
  // consumes nothing, so its argument is reported as extra too. An index also moves the position
  // for later verbs: after %#[1]x, the next %#x takes argument 2. In %[3]*.[2]*[1]f the width is
  // 6, the precision 2 and the value 12.0, giving " 12.00".
  RunTable({
      {"%d", Args("x"), "%!d(string=x)"},
      {"%5d", Args("x"), "%!d(string=    x)"},
      {"%t", Args(1), "%!t(int=1)"},
      {"%s", Args(1), "%!s(int=1)"},
      {"%d", Args(true), "%!d(bool=true)"},
      {"%s", Args(1.5), "%!s(float64=1.5)"},
      {"%z", Args(1), "%!z(int=1)"},
      {"%é", Args(1), "%!é(int=1)"},
      {"%d", Args(nullptr), "%!d(<nil>)"},
      {"%s", Args(), "%!s(MISSING)"},
      {"%d %d", Args(1), "1 %!d(MISSING)"},
      {"hi", Args(1, "a"), "hi%!(EXTRA int=1, string=a)"},
      {"%d", Args(1, nullptr), "1%!(EXTRA <nil>)"},
      {"%d", Args(1, 2s, Error::New("e")), "1%!(EXTRA time.Duration=2s, *errors.errorString=e)"},
      {"%", Args(), "%!(NOVERB)"},
      {"%-", Args(1), "%!(NOVERB)%!(EXTRA int=1)"},
      {"%*s", Args(4.5, "hi"), "%!(BADWIDTH)hi"},
      {"%.*s", Args(4.5, "hi"), "%!(BADPREC)hi"},
      {"%*d", Args(), "%!(BADWIDTH)%!d(MISSING)"},
      {"%*d|", Args(10000000, 1), "%!(BADWIDTH)1|"},
      {"%*[2]d", Args(7), "%!d(BADINDEX)"},
      {"%.[2]d", Args(7), "%!d(BADINDEX)"},
      {"%[0]d", Args(1), "%!d(BADINDEX)"},
      {"%[5]d", Args(1), "%!d(BADINDEX)"},
      {"%[x]d", Args(1), "%!d(BADINDEX)"},
      {"%[2]d %[1]d", Args(11, 22), "22 11"},
      {"%[3]*.[2]*[1]f", Args(12.0, 2, 6), " 12.00"},
      {"%d %d %#[1]x %#x", Args(16, 17), "16 17 0x10 0x11"},
      {"%[2]d", Args(1, 2), "2"},  // numbered arguments never report extras
      {"%5.", Args(1), "%!.(int=    1)"},
      {"%!", Args(), "%!!(MISSING)"},
  });
}

TEST(ErrorfTest, WrapsCauses) {
  Error notFound = Error::New("not found");
  Error denied = Error::New("denied");
  Error other = Error::New("other");

  Error one = Errorf("failed to list projects: %w", notFound);
  EXPECT_EQ(one.Text(), "failed to list projects: not found");
  ASSERT_EQ(one.Causes().size(), 1u);
  EXPECT_TRUE(Is(one, notFound));
  EXPECT_FALSE(Is(one, denied));

  Error two = Errorf("%w; also %w (%v)", notFound, denied, other);
  EXPECT_EQ(two.Text(), "not found; also denied (other)");
  ASSERT_EQ(two.Causes().size(), 2u);
  // Causes are checked by identity with ==, not by text, so a new error with the same message
  // would fail here.
  EXPECT_TRUE(two.Causes()[0] == notFound);
  EXPECT_TRUE(two.Causes()[1] == denied);
  EXPECT_FALSE(Is(two, other));  // %v does not wrap

  // Numbered arguments: causes in argument order, each once.
  Error reordered = Errorf("%[2]w then %[1]w and %[2]w", notFound, denied);
  EXPECT_EQ(reordered.Text(), "denied then not found and denied");
  // Argument 2 is wrapped twice in the format but is one cause, and the causes follow the argument
  // list, not the order in which the text mentions them.
  ASSERT_EQ(reordered.Causes().size(), 2u);
  EXPECT_TRUE(reordered.Causes()[0] == notFound);
  EXPECT_TRUE(reordered.Causes()[1] == denied);

  Error outer = Errorf("outer: %w", two);
  EXPECT_EQ(outer.Text(), "outer: not found; also denied (other)");
  // denied is not a direct cause of outer; Is must descend through two to find it.
  EXPECT_TRUE(Is(outer, denied));
  EXPECT_TRUE(Is(outer, two));

  Error plain = Errorf("code %d: %v", 7, notFound);
  EXPECT_EQ(plain.Text(), "code 7: not found");
  EXPECT_TRUE(plain.Causes().empty());
  EXPECT_FALSE(Is(plain, notFound));
  EXPECT_FALSE(plain == Errorf("code %d: %v", 7, notFound));  // each a new identity
}

// A %w without a usable error leaves a marker in the text and adds no cause, yet Errorf still
// returns an error. An empty Error counts as nil here, so it is not wrapped either.
TEST(ErrorfTest, BadWrapArguments) {
  Error notErr = Errorf("bad %w", "text");
  EXPECT_EQ(notErr.Text(), "bad %!w(string=text)");
  EXPECT_TRUE(notErr.Causes().empty());

  Error nilErr = Errorf("nil %w", Error());
  EXPECT_EQ(nilErr.Text(), "nil %!w(<nil>)");
  EXPECT_TRUE(nilErr.Causes().empty());

  Error missing = Errorf("gone %w");
  EXPECT_EQ(missing.Text(), "gone %!w(MISSING)");
}

// A payload type that As looks up by type. It is never formatted, so it needs neither String() nor
// ToFmtArg.
struct StaleBox {
  int version;
};

// An empty Error means success and yields 7. The unique_ptr is deliberate cover for move-only
// values: Wrapf has to hand its result on without copying it.
Result<std::unique_ptr<int>> Boxed(Error err) {
  if (err) return err;
  return std::make_unique<int>(7);
}

// Relies on the conversion from Error to Status, where an empty Error must become an ok status.
// Wrapf deduces its T from the returned type, so Status has to match Result<T>.
Status Deleted(Error err) {
  return err;
}

// What a caller of TRY(Wrapf(...)) gets back.
Result<int> Unboxed(Error err, const std::string& id) {
  // On failure TRY leaves Unboxed with the wrapped error, otherwise it moves the pointer out of
  // the result. Both calls get the same err, so a failure always returns from this line with the
  // "get box" text.
  std::unique_ptr<int> box = TRY(Wrapf(Boxed(err), "failed to get box %q: %w", id));
  // Shows TRY as a statement on a Status, where there is no value to take.
  TRY(Wrapf(Deleted(err), "failed to delete box %s: %w", id));
  return *box + 1;
}

TEST(WrapfTest, SuccessPassesThrough) {
  Result<std::unique_ptr<int>> boxed = Wrapf(Boxed(Error()), "failed to get box: %w");
  ASSERT_TRUE(boxed.ok());
  // The first * reaches the unique_ptr inside the Result, the second the int it owns.
  EXPECT_EQ(**boxed, 7);
  EXPECT_TRUE(Wrapf(Deleted(Error()), "failed to delete box: %w").ok());

  Result<int> got = Unboxed(Error(), "b1");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 8);
}

// The wrapped error is the one Errorf makes: the same text, the cause itself,
// sentinels and payloads still found through it.
TEST(WrapfTest, FailureWrapsAsErrorfDoes) {
  Error sentinel = Error::New("not found");
  Error typed = Error::WithPayload("stale write", StaleBox{3});
  // The three causes differ in what can be found through them: a plain sentinel, an error with a
  // payload and no sentinel, and a sentinel one level deeper.
  for (const Error& cause : {sentinel, typed, Errorf("lookup: %w", sentinel)}) {
    SCOPED_TRACE(cause.Text());
    Error want = Errorf("failed to get box %q: %w", std::string("b1"), cause);

    Result<int> got = Unboxed(cause, "b1");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), want.Text());
    // Spells out the text as well, because the comparison with want alone would still pass if
    // Errorf and Wrapf went wrong in the same way.
    EXPECT_EQ(got.error().Text(), "failed to get box \"b1\": " + cause.Text());
    ASSERT_EQ(got.error().Causes().size(), 1u);
    EXPECT_TRUE(got.error().Causes()[0] == cause);
    EXPECT_TRUE(Is(got.error(), cause));
    // Compares two lookups instead of expecting true, since the payload cause doesn't contain the
    // sentinel. Wrapping must neither lose a match nor invent one; the payload check below works
    // the same way.
    EXPECT_EQ(Is(got.error(), sentinel), Is(cause, sentinel));
    EXPECT_EQ(As<StaleBox>(got.error()) != nullptr, As<StaleBox>(cause) != nullptr);

    // Passes two arguments ahead of the error, which Wrapf appends as the third, so %s, %d and the
    // final %w must line up in that order.
    Status st = Wrapf(Deleted(cause), "failed to delete box %s (%d): %w", "b1", 2);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Text(), "failed to delete box b1 (2): " + cause.Text());
    ASSERT_EQ(st.error().Causes().size(), 1u);
    EXPECT_TRUE(st.error().Causes()[0] == cause);
  }
}

// Rejected formats are tested through EndsInWrap because building a WrapFormat from one would not
// compile. An odd run of percent signs before the w makes a verb: "%%%w" has 3, an escaped percent
// and then %w, while "100%%w" has 2, an escaped percent and a plain w. The empty format is turned
// away by ends_with before size() - 1 could wrap around.
TEST(WrapfTest, FormatMustEndInItsWrap) {
  static_assert(WrapFormat::EndsInWrap("failed to get box: %w"));
  static_assert(WrapFormat::EndsInWrap("%w"));
  static_assert(WrapFormat::EndsInWrap("100%%: %w"));
  static_assert(WrapFormat::EndsInWrap("%%%w"));
  static_assert(!WrapFormat::EndsInWrap("failed to get box: %v"));
  static_assert(!WrapFormat::EndsInWrap("%w: deleting"));
  static_assert(!WrapFormat::EndsInWrap("100%%w"));
  static_assert(!WrapFormat::EndsInWrap(""));
  // The array length N includes the terminating NUL; the constructor's N - 1 keeps it out of
  // text().
  EXPECT_EQ(WrapFormat("failed: %w").text(), "failed: %w");
}

}  // namespace
}  // namespace lib::base

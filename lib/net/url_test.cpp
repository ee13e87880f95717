// Tests of URL parsing and escaping.

#include "lib/net/url.h"

#include <gtest/gtest.h>

namespace lib::net {
namespace {

struct ParseCase {
  const char* in;
  URL want;
  const char* roundTrip;  // nullptr: the input itself
};

URL Make(std::string scheme, std::string host, std::string path) {
  URL u;
  u.scheme = std::move(scheme);
  u.host = std::move(host);
  u.path = std::move(path);
  return u;
}

void ExpectSame(const URL& got, const URL& want, const std::string& in) {
  EXPECT_EQ(got.scheme, want.scheme) << in;
  EXPECT_EQ(got.opaque, want.opaque) << in;
  EXPECT_EQ(got.hasUser, want.hasUser) << in;
  EXPECT_EQ(got.username, want.username) << in;
  EXPECT_EQ(got.hasPassword, want.hasPassword) << in;
  EXPECT_EQ(got.password, want.password) << in;
  EXPECT_EQ(got.host, want.host) << in;
  EXPECT_EQ(got.path, want.path) << in;
  EXPECT_EQ(got.rawPath, want.rawPath) << in;
  EXPECT_EQ(got.omitHost, want.omitHost) << in;
  EXPECT_EQ(got.forceQuery, want.forceQuery) << in;
  EXPECT_EQ(got.rawQuery, want.rawQuery) << in;
  EXPECT_EQ(got.fragment, want.fragment) << in;
  EXPECT_EQ(got.rawFragment, want.rawFragment) << in;
}

std::vector<ParseCase> ParseCases() {
  std::vector<ParseCase> cases;
  auto add = [&](const char* in, URL u, const char* rt = nullptr) { cases.push_back({in, u, rt}); };
  add("http://www.google.com", Make("http", "www.google.com", ""));
  add("http://www.google.com/", Make("http", "www.google.com", "/"));
  {
    URL u = Make("http", "www.google.com", "/file one&two");
    u.rawPath = "/file%20one%26two";
    add("http://www.google.com/file%20one%26two", u);
  }
  {
    URL u = Make("http", "www.google.com", "/");
    u.fragment = "file one&two";
    u.rawFragment = "file%20one%26two";
    add("http://www.google.com/#file%20one%26two", u);
  }
  {
    URL u = Make("ftp", "www.google.com", "/");
    u.hasUser = true;
    u.username = "webmaster";
    add("ftp://webmaster@www.google.com/", u);
  }
  {
    URL u = Make("ftp", "www.google.com", "/");
    u.hasUser = true;
    u.username = "john doe";
    add("ftp://john%20doe@www.google.com/", u);
  }
  {
    URL u = Make("http", "www.google.com", "/");
    u.forceQuery = true;
    add("http://www.google.com/?", u);
  }
  {
    URL u = Make("http", "www.google.com", "/");
    u.rawQuery = "foo=bar?";
    add("http://www.google.com/?foo=bar?", u);
  }
  {
    URL u = Make("http", "www.google.com", "/");
    u.rawQuery = "q=go+language";
    add("http://www.google.com/?q=go+language", u);
  }
  {
    URL u = Make("http", "www.google.com", "/a b");
    u.rawQuery = "q=c+d";
    add("http://www.google.com/a%20b?q=c+d", u);
  }
  {
    URL u = Make("http", "", "");
    u.opaque = "www.google.com/";
    u.rawQuery = "q=go+language";
    add("http:www.google.com/?q=go+language", u);
  }
  {
    URL u = Make("mailto", "", "/webmaster@example.org");
    u.omitHost = true;
    add("mailto:/webmaster@example.org", u);
  }
  {
    URL u = Make("mailto", "", "");
    u.opaque = "webmaster@example.org";
    add("mailto:webmaster@example.org", u);
    add("MaIlTo:webmaster@example.org", u, "mailto:webmaster@example.org");
  }
  {
    URL u = Make("", "", "/foo");
    u.rawQuery = "query=http://bad";
    add("/foo?query=http://bad", u);
  }
  add("//foo", Make("", "foo", ""));
  {
    URL u = Make("", "foo", "/path");
    u.hasUser = true;
    u.username = "user";
    u.rawQuery = "a=b";
    add("//user@foo/path?a=b", u);
  }
  add("///threeslashes", Make("", "", "///threeslashes"));
  {
    URL u = Make("http", "google.com", "");
    u.hasUser = u.hasPassword = true;
    u.username = "j@ne";
    u.password = "password";
    add("http://j@ne:password@google.com", u, "http://j%40ne:password@google.com");
  }
  {
    URL u = Make("http", "google.com", "");
    u.hasUser = u.hasPassword = true;
    u.username = "jane";
    u.password = "p@ssword";
    add("http://jane:p@ssword@google.com", u, "http://jane:p%40ssword@google.com");
  }
  {
    URL u = Make("http", "google.com", "/p@th");
    u.hasUser = u.hasPassword = true;
    u.username = "j@ne";
    u.password = "password";
    u.rawQuery = "q=@go";
    add("http://j@ne:password@google.com/p@th?q=@go", u,
        "http://j%40ne:password@google.com/p@th?q=@go");
  }
  {
    URL u = Make("http", "www.google.com", "/");
    u.rawQuery = "q=go+language";
    u.fragment = "foo&bar";
    add("http://www.google.com/?q=go+language#foo&bar", u);
  }
  add("file:///home/adg/rabbits", Make("file", "", "/home/adg/rabbits"));
  add("file:///C:/FooBar/Baz.txt", Make("file", "", "/C:/FooBar/Baz.txt"));
  add("a/b/c", Make("", "", "a/b/c"));
  {
    URL u = Make("http", "google.com", "");
    u.hasUser = u.hasPassword = true;
    u.username = "?am";
    u.password = "pa?sword";
    add("http://%3Fam:pa%3Fsword@google.com", u);
  }
  add("http://192.168.0.1:8080/", Make("http", "192.168.0.1:8080", "/"));
  add("http://[fe80::1]:8080/", Make("http", "[fe80::1]:8080", "/"));
  add("http://[fe80::1%25en0]/", Make("http", "[fe80::1%en0]", "/"));
  add("http://[fe80::1%25%65%6e%301-._~]/", Make("http", "[fe80::1%en01-._~]", "/"),
      "http://[fe80::1%25en01-._~]/");
  {
    URL u = Make("http", "rest.rsc.io", "/foo/bar/baz/quux");
    u.rawPath = "/foo%2fbar/baz%2Fquux";
    u.rawQuery = "alt=media";
    add("http://rest.rsc.io/foo%2fbar/baz%2Fquux?alt=media", u);
  }
  add("mysql://a,b,c/bar", Make("mysql", "a,b,c", "/bar"));
  add("scheme://!$&'()*+,;=hello!:1/path", Make("scheme", "!$&'()*+,;=hello!:1", "/path"));
  {
    URL u = Make("http", "host", "/!$&'()*+,;=:@[hello]");
    u.rawPath = "/!$&'()*+,;=:@[hello]";
    add("http://host/!$&'()*+,;=:@[hello]", u);
  }
  {
    URL u = Make("http", "example.com", "/oid/[order_id]");
    u.rawPath = "/oid/[order_id]";
    add("http://example.com/oid/[order_id]", u);
  }
  add("http://192.168.0.2:/foo", Make("http", "192.168.0.2:", "/foo"));
  add("http://hello.\xe4\xb8\x96\xe7\x95\x8c.com/foo",
      Make("http", "hello.\xe4\xb8\x96\xe7\x95\x8c.com", "/foo"),
      "http://hello.%E4%B8%96%E7%95%8C.com/foo");
  add("http://hello.%e4%b8%96%e7%95%8c.com/foo",
      Make("http", "hello.\xe4\xb8\x96\xe7\x95\x8c.com", "/foo"),
      "http://hello.%E4%B8%96%E7%95%8C.com/foo");
  add("http://example.com//foo", Make("http", "example.com", "//foo"));
  add("myscheme://authority<\"hi\">/foo", Make("myscheme", "authority<\"hi\">", "/foo"));
  add("tcp://[2020::2020:20:2020:2020%25Windows%20Loves%20Spaces]:2020",
      Make("tcp", "[2020::2020:20:2020:2020%Windows Loves Spaces]:2020", ""));
  // A zone may hold any byte outside ASCII, as it is or escaped.
  add("http://[fe80::1%25\xff\xc3\xa9]/", Make("http", "[fe80::1%\xff\xc3\xa9]", "/"),
      "http://[fe80::1%25%FF%C3%A9]/");
  add("http://[fe80::1%25%FF%c3%a9]/", Make("http", "[fe80::1%\xff\xc3\xa9]", "/"),
      "http://[fe80::1%25%FF%C3%A9]/");
  {
    URL u = Make("magnet", "", "");
    u.rawQuery = "xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn";
    add("magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn", u);
  }
  add("", URL{});
  add("*", Make("", "", "*"));
  return cases;
}

TEST(URLTest, ParseAndString) {
  for (const ParseCase& c : ParseCases()) {
    auto got = ParseURL(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Text();
    ExpectSame(*got, c.want, c.in);
    EXPECT_EQ(got->String(), c.roundTrip ? c.roundTrip : c.in);
    // What a URL writes reads back the same.
    auto again = ParseURL(got->String());
    ASSERT_TRUE(again.ok()) << c.in << ": " << again.error().Text();
    ExpectSame(*again, *got, c.in);
  }
}

TEST(URLTest, ParseErrors) {
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {
      {"http://[::1]:namedport",
       R"(parse "http://[::1]:namedport": invalid port ":namedport" after host)"},
      {"http://x:namedport", R"(parse "http://x:namedport": invalid port ":namedport" after host)"},
      {"http://[::1]a", R"(parse "http://[::1]a": invalid port "a" after host)"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://a b.com/", R"(parse "http://a b.com/": invalid character " " in host name)"},
      {"http://%41:8080/", R"(parse "http://%41:8080/": invalid URL escape "%41")"},
      {"http://x/%", R"(parse "http://x/%": invalid URL escape "%")"},
      {"http://x/%1", R"(parse "http://x/%1": invalid URL escape "%1")"},
      {"http://x/%zzz", R"(parse "http://x/%zzz": invalid URL escape "%zz")"},
      {"http://x/#%g", R"(parse "http://x/#%g": invalid URL escape "%g")"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"cache_object:foo",
       R"(parse "cache_object:foo": first path segment in URL cannot contain colon)"},
      {"http://us\x7f"
       "er@x",
       R"(parse "http://us\x7fer@x": net/url: invalid control character in URL)"},
      {"http://x/\n", R"(parse "http://x/\n": net/url: invalid control character in URL)"},
      {"http://us er@x", R"(parse "http://us er@x": net/url: invalid userinfo)"},
      {"http://b\xc3\xa9@x", R"(parse "http://bé@x": net/url: invalid userinfo)"},
      // The password never reaches the text.
      {"http://x:pa ss@host/", R"(parse "http://x:xxxxx@host/": net/url: invalid userinfo)"},
      {"http://[fe80::1%en0]/", R"(parse "http://[fe80::1%en0]/": invalid URL escape "%en")"},
      {"http://[fe80::1%25%10]/", R"(parse "http://[fe80::1%25%10]/": invalid URL escape "%10")"},
  };
  for (const auto& c : cases) {
    auto got = ParseURL(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error().Text(), c.text);
    const URLError* ue = lib::base::As<URLError>(got.error());
    ASSERT_NE(ue, nullptr) << c.in;
    EXPECT_EQ(ue->op, "parse");
  }
}

TEST(URLTest, ZoneMayHoldSpaceAndLetters) {
  auto got = ParseURL("http://[fe80::1%25%41%20x]/");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->host, "[fe80::1%A x]");
}

// Without a host, a path that starts with "//" is written behind an empty
// authority, or without a scheme behind "/.", lest its first segment read as
// the host.
TEST(URLTest, APathLikeAnAuthorityKeepsItsEmptyHost) {
  struct Case {
    const char* in;
    const char* written;
  } cases[] = {
      // The raw path holds a byte it cannot be written with, so the path is escaped anew.
      {"https:/%2Fx/y\xff", "https:////x/y%FF"},
      {"https:/%2Fx/y", "https:/%2Fx/y"},
      {"https:///x/y", "https:///x/y"},
      {"https:/x/y", "https:/x/y"},
  };
  for (const auto& c : cases) {
    auto got = ParseURL(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(got->String(), c.written) << c.in;
    auto again = ParseURL(got->String());
    ASSERT_TRUE(again.ok()) << c.in << ": " << again.error().Text();
    EXPECT_EQ(again->host, "") << c.in;
    EXPECT_EQ(again->path, got->path) << c.in;
    EXPECT_EQ(again->EscapedPath(), got->EscapedPath()) << c.in;
    EXPECT_EQ(again->String(), c.written) << c.in;
  }
  URL made = Make("file", "", "//share/x");
  made.omitHost = true;
  EXPECT_EQ(made.String(), "file:////share/x");

  auto relative = ParseURL("/%2Fx/y\xff");
  ASSERT_TRUE(relative.ok()) << relative.error().Text();
  EXPECT_EQ(relative->String(), "/.//x/y%FF");
  // The text written resolves as the reference it was written from.
  auto written = ParseURL(relative->String());
  ASSERT_TRUE(written.ok()) << written.error().Text();
  EXPECT_EQ(written->host, "");
  auto base = ParseURL("http://h/a/b");
  ASSERT_TRUE(base.ok());
  EXPECT_EQ(base->ResolveReference(*written).String(), base->ResolveReference(*relative).String());
  EXPECT_EQ(Make("", "", "//x").String(), "/.//x");
}

TEST(URLTest, Redacted) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://user:password@google.com", "http://user:xxxxx@google.com"},
      {"http://user@google.com", "http://user@google.com"},
      {"http://:password@google.com/p", "http://:xxxxx@google.com/p"},
      // The user information splits at its first colon: the password's own
      // colons stay in it, and out of sight.
      {"http://user:pa55:w0rd@google.com", "http://user:xxxxx@google.com"},
      {"http://user:%3Apa55@google.com", "http://user:xxxxx@google.com"},
      {"http://google.com/", "http://google.com/"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->Redacted(), c.want);
  }
}

TEST(URLTest, HostnameAndPort) {
  struct Case {
    const char* host;
    const char* hostname;
    const char* port;
  } cases[] = {
      {"foo.com:80", "foo.com", "80"},
      {"foo.com", "foo.com", ""},
      {"foo.com:", "foo.com", ""},
      {"FOO.COM", "FOO.COM", ""},
      {"1.2.3.4", "1.2.3.4", ""},
      {"1.2.3.4:80", "1.2.3.4", "80"},
      {"[1:2:3:4]", "1:2:3:4", ""},
      {"[1:2:3:4]:80", "1:2:3:4", "80"},
      {"[::1]:80", "::1", "80"},
      {"[::1]", "::1", ""},
      {"[::1]:", "::1", ""},
      {"localhost", "localhost", ""},
      {"localhost:443", "localhost", "443"},
      {"some.super.long.domain.example.org:8080", "some.super.long.domain.example.org", "8080"},
      {"[2001:0db8:85a3:0000:0000:8a2e:0370:7334]:17000", "2001:0db8:85a3:0000:0000:8a2e:0370:7334",
       "17000"},
      {"x:bad", "x:bad", ""},
  };
  for (const auto& c : cases) {
    URL u;
    u.host = c.host;
    EXPECT_EQ(u.Hostname(), c.hostname) << c.host;
    EXPECT_EQ(u.Port(), c.port) << c.host;
  }
}

TEST(URLTest, RequestURI) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://example.com", "/"},
      {"http://example.com/a%20b", "/a%20b"},
      {"http://example.com/a?b", "/a?b"},
      {"http://example.com/a?", "/a?"},
      {"http://example.com/%2E%2E/x", "/%2E%2E/x"},
      {"http://example.com/foo%2fbar?x=1", "/foo%2fbar?x=1"},
      {"mailto:x@y.com", "x@y.com"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u.ok()) << c.in;
    EXPECT_EQ(u->RequestURI(), c.want) << c.in;
  }
  URL opaque;
  opaque.scheme = "http";
  opaque.opaque = "//example.com/a";
  EXPECT_EQ(opaque.RequestURI(), "http://example.com/a");
}

TEST(URLTest, ResolveReference) {
  const char* base = "http://a/b/c/d;p?q";
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"https://other/x/../y", "https://other/y"},
  };
  auto b = ParseURL(base);
  ASSERT_TRUE(b.ok());
  for (const auto& c : cases) {
    auto got = b->Parse(c.ref);
    ASSERT_TRUE(got.ok()) << c.ref;
    EXPECT_EQ(got->String(), c.want) << c.ref;
  }
  auto opaqueBase = ParseURL("mailto:x@y.com?a=b");
  ASSERT_TRUE(opaqueBase.ok());
  auto q = opaqueBase->Parse("");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->String(), "mailto:x@y.com?a=b");
}

TEST(URLTest, Escaping) {
  const std::string odd = " ?&=#+%!<>#\"{}|\\^[]`\xe2\x98\xba\t:/@$'()*,;";
  struct Case {
    std::string in;
    std::string query;
    std::string path;
  } cases[] = {
      {"", "", ""},
      {"abc", "abc", "abc"},
      {"abc+def", "abc%2Bdef", "abc+def"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"one two", "one+two", "one%20two"},
      {"10%", "10%25", "10%25"},
      {"-._~", "-._~", "-._~"},
      {"$&+:=@", "%24%26%2B%3A%3D%40", "$&+:=@"},
      {odd,
       "+%3F%26%3D%23%2B%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09%3A%2F%40%24%27%28%"
       "29%2A%2C%3B",
       "%20%3F&=%23+%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09:%2F@$%27%28%29%2A%2C%"
       "3B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    auto q = QueryUnescape(c.query);
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(*q, c.in);
    auto p = PathUnescape(c.path);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, c.in);
  }
}

TEST(URLTest, Unescape) {
  struct Case {
    const char* in;
    const char* query;  // nullptr: error
    const char* path;
    const char* err;
  } cases[] = {
      {"1%41", "1A", "1A", nullptr},
      {"1%41%42%43", "1ABC", "1ABC", nullptr},
      {"%4a", "J", "J", nullptr},
      {"%6F", "o", "o", nullptr},
      {"a+b", "a b", "a+b", nullptr},
      {"a%20b", "a b", "a b", nullptr},
      {"%", nullptr, nullptr, R"(invalid URL escape "%")"},
      {"%a", nullptr, nullptr, R"(invalid URL escape "%a")"},
      {"%1", nullptr, nullptr, R"(invalid URL escape "%1")"},
      {"123%45%6", nullptr, nullptr, R"(invalid URL escape "%6")"},
      {"%zzzzz", nullptr, nullptr, R"(invalid URL escape "%zz")"},
  };
  for (const auto& c : cases) {
    auto q = QueryUnescape(c.in);
    auto p = PathUnescape(c.in);
    if (c.err) {
      ASSERT_FALSE(q.ok()) << c.in;
      EXPECT_EQ(q.error().Text(), c.err);
      ASSERT_FALSE(p.ok()) << c.in;
      EXPECT_EQ(p.error().Text(), c.err);
    } else {
      ASSERT_TRUE(q.ok()) << c.in;
      EXPECT_EQ(*q, c.query);
      ASSERT_TRUE(p.ok()) << c.in;
      EXPECT_EQ(*p, c.path);
    }
  }
}

TEST(URLTest, EncodeSortsKeysByBytes) {
  Values v;
  v.Add("q", "dogs");
  v.Add("q", "&");
  v.Add("q", "7");
  v.Add("Z", "upper sorts first");
  v.Add("a[]", "\xc3\xa9");
  v.Add("empty", "");
  EXPECT_EQ(v.Encode(), "Z=upper+sorts+first&a%5B%5D=%C3%A9&empty=&q=dogs&q=%26&q=7");
  EXPECT_EQ(Values().Encode(), "");
}

TEST(URLTest, ParseQuery) {
  struct Case {
    const char* in;
    std::map<std::string, std::vector<std::string>> want;
    const char* err;
  } cases[] = {
      {"a=1&b=2", {{"a", {"1"}}, {"b", {"2"}}}, nullptr},
      {"a=1&a=2&a=banana", {{"a", {"1", "2", "banana"}}}, nullptr},
      {"ascii=%3Ckey%3A+0x90%3E", {{"ascii", {"<key: 0x90>"}}}, nullptr},
      {"a=%3B", {{"a", {";"}}}, nullptr},
      {"a%3Bb=1", {{"a;b", {"1"}}}, nullptr},
      {"a&&b=", {{"a", {""}}, {"b", {""}}}, nullptr},
      {"a=1;b=2", {}, "invalid semicolon separator in query"},
      {"a=1&a=2;a=banana", {{"a", {"1"}}}, "invalid semicolon separator in query"},
      {"a=1&b=2;a=3&c=4", {{"a", {"1"}}, {"c", {"4"}}}, "invalid semicolon separator in query"},
      {"a=%zz&b=1", {{"b", {"1"}}}, R"(invalid URL escape "%zz")"},
  };
  for (const auto& c : cases) {
    auto got = ParseQuery(c.in);
    if (c.err) {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().Text(), c.err);
    } else {
      ASSERT_TRUE(got.ok()) << c.in;
      EXPECT_EQ(got->All(), c.want) << c.in;
    }
    // Query() keeps what parses, as Go's does.
    URL u;
    u.rawQuery = c.in;
    auto q = u.Query();
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(q->All(), c.want) << c.in;
  }
}

TEST(URLTest, SplitHostPort) {
  struct Ok {
    const char* in;
    const char* host;
    const char* port;
  } oks[] = {
      {"localhost:http", "localhost", "http"},
      {"localhost:80", "localhost", "80"},
      {"[::1]:80", "::1", "80"},
      {"[fe80::1%lo0]:80", "fe80::1%lo0", "80"},
      {"[localhost%lo0]:80", "localhost%lo0", "80"},
      {"localhost%lo0:80", "localhost%lo0", "80"},
      {":80", "", "80"},
      {"[]:80", "", "80"},
      {"[::1]:", "::1", ""},
      {"127.0.0.1:", "127.0.0.1", ""},
  };
  for (const auto& c : oks) {
    auto got = SplitHostPort(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(got->first, c.host) << c.in;
    EXPECT_EQ(got->second, c.port) << c.in;
  }
  struct Bad {
    const char* in;
    const char* err;
  } bads[] = {
      {"example.org", "address example.org: missing port in address"},
      {"127.0.0.1", "address 127.0.0.1: missing port in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"[fe80::1%lo0]", "address [fe80::1%lo0]: missing port in address"},
      {"::1", "address ::1: too many colons in address"},
      {"fe80::1%lo0:80", "address fe80::1%lo0:80: too many colons in address"},
      {"[foo:bar]", "address [foo:bar]: missing port in address"},
      {"[foo:bar]baz", "address [foo:bar]baz: missing port in address"},
      {"[foo]bar:baz", "address [foo]bar:baz: missing port in address"},
      {"[foo]:[bar]:baz", "address [foo]:[bar]:baz: too many colons in address"},
      {"[foo]:[bar]baz", "address [foo]:[bar]baz: unexpected '[' in address"},
      {"foo[bar]:baz", "address foo[bar]:baz: unexpected '[' in address"},
      {"foo]bar:baz", "address foo]bar:baz: unexpected ']' in address"},
      {"[::1:80", "address [::1:80: missing ']' in address"},
      {"", "missing port in address"},
  };
  for (const auto& c : bads) {
    auto got = SplitHostPort(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error().Text(), c.err);
  }
  EXPECT_EQ(JoinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(JoinHostPort("127.0.0.1", "8080"), "127.0.0.1:8080");
  EXPECT_EQ(JoinHostPort("", "80"), ":80");
}

}  // namespace
}  // namespace lib::net

// Tests of the deployment addresses.

#include "internal/config/endpoints.h"

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/config/testenv_test.h"

namespace config {
namespace {

// Both expected addresses come from build-time macros, not literals, so the tests follow whatever
// deployments the program is built for.
const std::string kProd = CORVANE_DEPLOYMENT_PRODUCTION;
const std::string kDev = CORVANE_DEPLOYMENT_DEV;

// The map is moved into the closure, so the Lookup owns its variables and stays valid after the
// caller's map is gone. A name that is absent gives an empty string, which is how Lookup says "no
// value"; the tests therefore never touch the real process environment through it.
Lookup mapLookup(std::map<std::string, std::string> m) {
  return [m = std::move(m)](const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? std::string() : it->second;
  };
}

TEST(NamedEnvironments, SchemesAndAliases) {
  const auto& named = NamedEnvironments();
  // Four names plus the aliases "staging" and "production" make six keys; adding a deployment
  // means changing this count.
  ASSERT_EQ(named.size(), 6u);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means
  // "begins with" and a miss gives npos.
  EXPECT_EQ(named.at("dev").rfind("http://", 0), 0u);
  for (const char* n : {"testing", "stg", "prod"}) {
    EXPECT_EQ(named.at(n).rfind("https://", 0), 0u) << n;
    EXPECT_NE(named.at(n).back(), '/') << n;
  }
  EXPECT_EQ(named.at("stg"), named.at("staging"));
  EXPECT_EQ(named.at("prod"), named.at("production"));
  EXPECT_EQ(named.at("prod"), kProd);
}

TEST(ResolveBaseURL, Cases) {
  struct Case {
    std::string input, want, err;
  };
  const std::string list = "(or be one of: dev, testing, stg, prod)";
  const Case cases[] = {
      {"  Prod ", kProd, ""},
      {"PRODUCTION", kProd, ""},
      {"dev", kDev, ""},
      {"staging", NamedEnvironments().at("stg"), ""},
      {"https://corvane.example.org/", "https://corvane.example.org", ""},
      {"http://localhost:8080//", "http://localhost:8080/", ""},
      {" https://a.example ", "https://a.example", ""},
      {"corvane.example.org", "",
       "invalid base URL \"corvane.example.org\": must start with http:// or https:// " + list},
      {"localhost:8080", "",
       "invalid base URL \"localhost:8080\": must start with http:// or https:// " + list},
      {"HTTPS://a.example", "",
       "invalid base URL \"HTTPS://a.example\": must start with http:// or https:// " + list},
      {" x ", "", "invalid base URL \" x \": must start with http:// or https:// " + list},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = ResolveBaseURL(c.input);
    // An empty err marks a case that must succeed. The ASSERT has to come before the dereference,
    // because a failed result holds no value to read.
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
}

TEST(ServiceURLs, UnderTheBase) {
  // The base is given with its trailing slash so that a join that failed to remove it would show
  // up as "//" in the results.
  auto urls = ServiceURLs("https://d.example/");
  EXPECT_EQ(urls.at("USER_MGMT_URL"), "https://d.example/quillmont-users-api");
  EXPECT_EQ(urls.at("CORVANE_API_URL"), "https://d.example/quillmont-corvane-api");
  EXPECT_EQ(urls.at("STRELL_URL"), "https://d.example/quillmont-strell");
}

TEST(ResolveEndpoints, Cases) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::string base;
    std::map<std::string, std::string> url, from;
  };
  const std::string b = "https://d.example";
  // The cases fix the order of sources: a service's own variable, then CORVANE_BASE_URL, then a
  // base recovered from another URL. Base stays empty when the base was recovered, since it
  // reports CORVANE_BASE_URL alone; From tells where each URL came from. With the main API and
  // user URLs both set, nothing is recovered and STRELL_URL stays absent from both maps.
  const Case cases[] = {
      {"base with a trailing slash",
       {{"CORVANE_BASE_URL", b + "/"}},
       b,
       {{"CORVANE_API_URL", b + "/quillmont-corvane-api"},
        {"STRELL_URL", b + "/quillmont-strell"},
        {"USER_MGMT_URL", b + "/quillmont-users-api"}},
       {{"CORVANE_API_URL", "CORVANE_BASE_URL"},
        {"STRELL_URL", "CORVANE_BASE_URL"},
        {"USER_MGMT_URL", "CORVANE_BASE_URL"}}},
      {"an explicit service URL wins",
       {{"CORVANE_BASE_URL", b}, {"STRELL_URL", "http://localhost:9000"}},
       b,
       {{"CORVANE_API_URL", b + "/quillmont-corvane-api"},
        {"STRELL_URL", "http://localhost:9000"},
        {"USER_MGMT_URL", b + "/quillmont-users-api"}},
       {{"CORVANE_API_URL", "CORVANE_BASE_URL"},
        {"STRELL_URL", "STRELL_URL"},
        {"USER_MGMT_URL", "CORVANE_BASE_URL"}}},
      {"only the main API URL",
       {{"CORVANE_API_URL", b + "/quillmont-corvane-api"}},
       "",
       {{"CORVANE_API_URL", b + "/quillmont-corvane-api"},
        {"STRELL_URL", b + "/quillmont-strell"},
        {"USER_MGMT_URL", b + "/quillmont-users-api"}},
       {{"CORVANE_API_URL", "CORVANE_API_URL"},
        {"STRELL_URL", "CORVANE_API_URL"},
        {"USER_MGMT_URL", "CORVANE_API_URL"}}},
      {"only the code-project URL missing: no base is looked for",
       {{"CORVANE_API_URL", b + "/quillmont-corvane-api"},
        {"USER_MGMT_URL", b + "/quillmont-users-api"}},
       "",
       {{"CORVANE_API_URL", b + "/quillmont-corvane-api"},
        {"USER_MGMT_URL", b + "/quillmont-users-api"}},
       {{"CORVANE_API_URL", "CORVANE_API_URL"}, {"USER_MGMT_URL", "USER_MGMT_URL"}}},
      {"only a retired variable",
       {{"REVUZ_URL", b + "/quillmont-quest-api"}},
       "",
       {{"CORVANE_API_URL", b + "/quillmont-corvane-api"},
        {"STRELL_URL", b + "/quillmont-strell"},
        {"USER_MGMT_URL", b + "/quillmont-users-api"}},
       {{"CORVANE_API_URL", "REVUZ_URL"},
        {"STRELL_URL", "REVUZ_URL"},
        {"USER_MGMT_URL", "REVUZ_URL"}}},
      {"a slash after the suffix gives no base",
       {{"STRELL_URL", b + "/quillmont-strell/"}},
       "",
       {{"STRELL_URL", b + "/quillmont-strell/"}},
       {{"STRELL_URL", "STRELL_URL"}}},
      {"nothing", {}, "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoints e = resolveEndpoints(mapLookup(c.vars));
    // Whole maps are compared, so a service that should have no URL fails the case if it appears,
    // even with an empty value.
    EXPECT_EQ(e.Base, c.base);
    EXPECT_EQ(e.URL, c.url);
    EXPECT_EQ(e.From, c.from);
  }
}

// Surrounding blanks are dropped and the path before the suffix is kept, so a deployment under
// "/x" keeps it. A URL that is nothing but a suffix leaves an empty base, which callers cannot
// tell from a URL without a known suffix.
TEST(BaseFromServiceURL, Suffixes) {
  EXPECT_EQ(baseFromServiceURL(" https://d.example/x/llm-api "), "https://d.example/x");
  EXPECT_EQ(baseFromServiceURL("https://d.example/quillmont-code-tolvar-api"), "https://d.example");
  EXPECT_EQ(baseFromServiceURL("/quillmont-strell"), "");
  EXPECT_EQ(baseFromServiceURL("https://d.example/other"), "");
}

TEST(SameDeployment, Cases) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // An empty address matches nothing, not even another empty one, so two unset addresses do not
  // count as one deployment. Text that is not a URL is still compared, ignoring letter case and a
  // trailing slash. A port given on one side alone makes the two differ.
  const Case cases[] = {
      {"HTTPS://D.Example/quillmont-strell", "https://d.example/", true},
      {"https://d.example/quillmont-corvane-api", "https://d.example/quillmont-users-api", true},
      {" https://d.example ", "https://d.example", true},
      {"https://d.example:8443", "https://d.example", false},
      {"http://d.example", "https://d.example", false},
      {"https://a.example", "https://b.example", false},
      {"", "", false},
      {"https://d.example", "", false},
      {"not a url", "NOT A URL/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(SameDeployment(c.a, c.b), c.same);
    // The same pair is checked in reverse because the answer must not depend on argument order.
    EXPECT_EQ(SameDeployment(c.b, c.a), c.same);
  }
}

TEST(IsInsecureURL, Cases) {
  struct Case {
    const char* url;
    bool insecure;
  };
  const Case cases[] = {
      {"http://localhost:8080/x", false},
      {"http://[::1]:8080", false},
      {"http://user:pw@127.0.0.1/", false},
      {"http://app.localhost", false},
      {"http://0.0.0.0:1", false},
      {"HTTP://LOCALHOST", false},
      {"http://127.0.0.2", true},
      {"http://example.com", true},
      {"HTTP://example.com", true},
      {"http://127.0.0.1@example.com", true},
      // The authority ends at "#" and "?": the host is evil.example.
      {"http://evil.example#@localhost/", true},
      {"http://evil.example?@localhost/", true},
      {"http://[::1", true},  // does not parse
      {"https://example.com", false},
      {"ftp://example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsInsecureURL(c.url), c.insecure);
  }
}

// Plain HTTP passes either because the host is local or because the caller allows it; the third
// check uses the same address as the refused one, so the flag alone makes the difference.
TEST(AssertURLAllowed, RefusesPlainHTTPUnlessAllowed) {
  EXPECT_TRUE(AssertURLAllowed("https://d.example", false).ok());
  EXPECT_TRUE(AssertURLAllowed("http://localhost:1", false).ok());
  EXPECT_TRUE(AssertURLAllowed("http://d.example", true).ok());
  auto s = AssertURLAllowed("http://d.example", false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(),
            "http://d.example sends your API key unencrypted; pass --allow-insecure-http (or set "
            "CORVANE_ALLOW_INSECURE_HTTP=true) if that is what you want");
}

// The base is reported ahead of the service URLs, and the API URL ahead of the user URL, even
// though several are insecure at once. Empty addresses are passed over, so a fresh Config answers
// with an empty string.
TEST(ConfigAddresses, InsecureURLTakesTheFirstInOrder) {
  Config c;
  EXPECT_EQ(c.InsecureURL(), "");
  c.BaseURL = "https://d.example";
  c.CorvaneAPIURL = "http://api.example";
  c.UserMgmtURL = "http://users.example";
  EXPECT_EQ(c.InsecureURL(), "http://api.example");
  c.BaseURL = "http://base.example";
  EXPECT_EQ(c.InsecureURL(), "http://base.example");
}

// A fixture is needed here because DeploymentURL also consults environment variables, which the
// test sets through it.
class DeploymentURLTest : public testing::SettingsTest {};

// Each step adds a stronger source and leaves the weaker ones in place, so every new answer proves
// precedence: retired variable, then StrellURL, then CorvaneAPIURL, then BaseURL.
TEST_F(DeploymentURLTest, FromTheBaseTheServicesOrRetiredVariables) {
  Config c;
  EXPECT_EQ(c.DeploymentURL(), "");
  Set("LLM_API_BASE_URL", "https://old.example/quillmont-llm-api");
  EXPECT_EQ(c.DeploymentURL(), "https://old.example");
  c.StrellURL = "https://s.example/quillmont-strell";
  EXPECT_EQ(c.DeploymentURL(), "https://s.example");
  c.CorvaneAPIURL = "https://a.example/quillmont-corvane-api";
  EXPECT_EQ(c.DeploymentURL(), "https://a.example");
  c.BaseURL = "https://b.example";
  EXPECT_EQ(c.DeploymentURL(), "https://b.example");
}

TEST_F(DeploymentURLTest, WebURL) {
  Config c;
  EXPECT_EQ(c.WebURL({"projects", "p1"}), "");
  // Both trailing slashes must go here, unlike in ResolveBaseURL, which removes one; otherwise the
  // joined path would begin with "//".
  c.BaseURL = "https://d.example//";
  EXPECT_EQ(c.WebURL({"projects", "p1", "branches", "c9"}),
            "https://d.example/projects/p1/branches/c9");
  // One empty segment voids the whole address instead of giving a link to a different page such as
  // ".../projects/".
  EXPECT_EQ(c.WebURL({"projects", ""}), "");
  c.BaseURL = "";
  // Without a BaseURL the link is built on the base recovered from the service URL, so the service
  // suffix must not appear in it.
  c.CorvaneAPIURL = "https://d.example/quillmont-corvane-api";
  EXPECT_EQ(c.WebURL({"projects"}), "https://d.example/projects");
}

}  // namespace
}  // namespace config

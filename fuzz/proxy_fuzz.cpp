// The proxy for a request from the environment (HTTP_PROXY, HTTPS_PROXY,
// NO_PROXY, either letter case): the NO_PROXY list exempts a host exactly
// when one of its entries alone does; a rule naming the request's host (or
// its host and port) exempts it; the rules ignore letter case; loopback
// hosts never use a proxy; an https request's proxy never comes from
// HTTP_PROXY.
//
// Input lines: the request URL, HTTP_PROXY, HTTPS_PROXY, NO_PROXY, and a
// line whose first byte picks the variables' letter case and whether
// REQUEST_METHOD is set.

#include <arpa/inet.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "lib/base/text.h"
#include "lib/net/http.h"
#include "lib/net/transport.h"
#include "lib/net/url.h"

namespace {

struct Env {
  std::string httpProxy, httpsProxy, noProxy;
  bool lower = false, cgi = false;
};

void Put(const char* upper, const char* lower, const std::string& value, bool useLower) {
  unsetenv(upper);
  unsetenv(lower);
  if (!value.empty()) setenv(useLower ? lower : upper, value.c_str(), 1);
}

// The choice as text: "direct", "proxy <url>" or "error <text>".
std::string Choose(const Env& env, const lib::net::URL& u) {
  Put("HTTP_PROXY", "http_proxy", env.httpProxy, env.lower);
  Put("HTTPS_PROXY", "https_proxy", env.httpsProxy, env.lower);
  Put("NO_PROXY", "no_proxy", env.noProxy, env.lower);
  if (env.cgi) {
    setenv("REQUEST_METHOD", "GET", 1);
  } else {
    unsetenv("REQUEST_METHOD");
  }
  auto p = lib::net::ProxyFromEnvironment(u);
  if (!p.ok()) return "error " + p.error().Text();
  return *p ? "proxy " + (*p)->String() : "direct";
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A value up to its first NUL, as the environment holds it.
std::string EnvText(std::string_view s) {
  return std::string(s.substr(0, s.find('\0')));
}

bool IsIP(int family, const std::string& host) {
  unsigned char buf[16];
  return inet_pton(family, host.c_str(), buf) == 1;
}

bool Loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || (host.starts_with("127.") && IsIP(AF_INET, host));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines = lib::base::Split(fuzz::Text(data, size), "\n");
  lines.resize(std::max<size_t>(lines.size(), 5));
  auto u = lib::net::ParseURL(lines[0]);
  if (!u.ok()) return 0;
  Env env{EnvText(lines[1]), EnvText(lines[2]), EnvText(lines[3])};
  const unsigned char flags = lines[4].empty() ? 0 : static_cast<unsigned char>(lines[4][0]);
  env.lower = flags & 1;
  env.cgi = flags & 2;

  const std::string got = Choose(env, *u);
  const std::string host = u->Hostname();

  // Without any rule: what the exemptions are judged against.
  Env bare = env;
  bare.noProxy.clear();
  const std::string proxied = Choose(bare, *u);
  if (Loopback(host))
    fuzz::Check(proxied.starts_with("error") || proxied == "direct",
                "a loopback host goes through a proxy", host);

  // The list is the union of its entries (a few of them: each costs a look).
  std::vector<std::string> entries = lib::base::Split(env.noProxy, ",");
  if (entries.size() <= 8 && !proxied.starts_with("proxy")) {
    fuzz::Check(got == proxied, "rules changed a request that takes no proxy",
                got + "\n" + proxied);
  } else if (entries.size() <= 8) {
    bool exempt = false;
    for (const std::string& e : entries) {
      Env one = env;
      one.noProxy = e;
      const std::string alone = Choose(one, *u);
      fuzz::Check(alone == "direct" || alone == proxied, "a rule gives another proxy", alone);
      exempt = exempt || alone == "direct";
    }
    fuzz::Check(got == (exempt ? "direct" : proxied), "the list exempts otherwise than its entries",
                env.noProxy + "\n" + got);
  }

  Env upper = env;
  upper.noProxy = Upper(env.noProxy);
  fuzz::Check(Choose(upper, *u) == got, "the rules depend on letter case", env.noProxy);

  if (u->scheme == "https") {
    Env other = env;
    other.httpProxy = other.httpProxy.empty() ? "http://elsewhere:1" : "";
    fuzz::Check(Choose(other, *u) == got, "an https request follows HTTP_PROXY");
  }

  // A rule naming the host, or the host and the request's port, exempts it.
  // (A host with a colon that is no IPv6 address reads as a host and port.)
  const bool v6 = host.find(':') != std::string::npos;
  if (proxied.starts_with("proxy") && !host.empty() && lib::base::TrimSpace(host) == host &&
      host.find_first_of(",/[]") == std::string::npos && (!v6 || IsIP(AF_INET6, host))) {
    const std::string port = lib::net::PortOrDefault(*u);
    const std::string named = v6 ? "[" + host + "]" : host;
    for (const std::string& rule : {host, named + ":" + port, "other.invalid," + Upper(host)}) {
      Env exempted = env;
      exempted.noProxy = rule;
      fuzz::Check(Choose(exempted, *u) == "direct", "a rule naming the host leaves it proxied",
                  rule);
    }
  }
  return 0;
}

// URL parsing and the deployment address rules: no crash; a parsed URL
// writes a text that parses back to the same URL, part by part, and to the
// same text again; the redacted form shows the password as xxxxx; an
// address is the same deployment as itself. A password planted in a URL
// (colons in it too) is read back by the user information's first colon,
// and no piece of three of its bytes shows in the redacted form.

#include "fuzz/check.h"
#include "internal/config/endpoints.h"
#include "lib/net/url.h"

namespace {

// The password's own letters: nothing else in the planted URL holds them.
constexpr std::string_view kPasswordLetters = "QWZJ";

void PlantedPassword(std::string_view input) {
  // The input's first part, in the letters a user name may hold, is the user;
  // the rest, in the password's letters and colons, is the password.
  std::string user, pass;
  const size_t half = input.size() / 2;
  for (size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (i < half) {
      static constexpr std::string_view kUser =
          "abcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=";
      user += kUser[c % kUser.size()];
    } else {
      pass += c % 3 == 0 ? ':' : kPasswordLetters[c % kPasswordLetters.size()];
    }
  }
  const std::string raw = "https://" + user + ":" + pass + "@example.test/p";
  auto u = lib::net::ParseURL(raw);
  fuzz::Check(u.ok(), "a URL with user information does not parse", raw);
  fuzz::Check(u->username == user && u->password == pass && u->hasPassword,
              "the user information is not split at its first colon", raw);
  const std::string shown = u->Redacted();
  for (size_t i = 0; i + 3 <= pass.size(); ++i) {
    const std::string piece = pass.substr(i, 3);
    if (piece.find_first_of(kPasswordLetters) == std::string::npos) continue;
    fuzz::Check(shown.find(piece) == std::string::npos, "the redacted URL shows the password",
                shown);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  PlantedPassword(text);
  if (auto u = lib::net::ParseURL(text); u.ok()) {
    std::string s = u->String();
    auto again = lib::net::ParseURL(s);
    fuzz::Check(again.ok(), "our own URL text does not parse", s);
    fuzz::Check(again->String() == s, "URL text is not stable", s);
    const lib::net::URL& a = *again;
    // A relative path whose first segment holds a colon is written behind
    // "./", lest the segment read as a scheme, and one that starts with "//"
    // and no third slash behind "/.", lest it read as a host: the same reference.
    std::string dot;
    if (s.rfind("./", 0) == 0 && u->path.rfind("./", 0) != 0) dot = "./";
    if (s.rfind("/.//", 0) == 0 && u->path.rfind("/.//", 0) != 0) dot = "/.";
    fuzz::Check(a.scheme == u->scheme && a.opaque == u->opaque && a.hasUser == u->hasUser &&
                    a.username == u->username && a.hasPassword == u->hasPassword &&
                    a.password == u->password && a.host == u->host && a.path == dot + u->path &&
                    a.EscapedPath() == dot + u->EscapedPath() && a.forceQuery == u->forceQuery &&
                    a.rawQuery == u->rawQuery && a.fragment == u->fragment &&
                    a.EscapedFragment() == u->EscapedFragment(),
                "our own URL text reads as another URL", s);
    if (u->hasPassword) {
      fuzz::Check(u->Redacted().find(":xxxxx@") != std::string::npos,
                  "redacted URL shows the password", u->Redacted());
    }
  }
  if (auto base = config::ResolveBaseURL(text); base.ok()) {
    fuzz::Check(config::SameDeployment(*base, *base), "a deployment differs from itself", *base);
    (void)config::AssertURLAllowed(*base, false);
    (void)config::AssertURLAllowed(*base, true);
  }
  (void)config::AssertURLAllowed(text, false);
  return 0;
}

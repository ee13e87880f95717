// Go-style URL parsing, escaping and resolution.

#include "lib/net/url.h"

#include <algorithm>

#include "lib/base/strconv.h"

namespace lib::net {

using lib::base::Error;
using lib::base::Ok;
using lib::base::Quote;
using lib::base::Result;
using lib::base::Status;

namespace {

// Names the part of a URL that Escape, Unescape and ShouldEscape work on. The same byte may be
// plain in one part and need an escape in another, so text has to be decoded with the mode of the
// part it came from.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether c is one of the bytes of `set`.
bool In(unsigned char c, std::string_view set) {
  return c != 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// Earlier tests win: letters and digits first, then the bytes a host keeps, then the unreserved
// marks, then the reserved set by mode. What no test keeps, such as a space, '%', '#' in a path or
// a byte outside ASCII, ends up escaped.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  // A host keeps its sub-delimiters, ':' and the brackets of host:port, and
  // '<', '>' and '"', as it cannot escape ASCII bytes.
  if ((mode == Mode::Host || mode == Mode::Zone) && In(c, "!$&'()*+,;=:[]<>\"")) return false;
  if (In(c, "-_.~")) return false;
  if (In(c, "$&+,/:;=?@")) {  // reserved: each part keeps some
    switch (mode) {
      case Mode::Path:
        return c == '?';
      case Mode::PathSegment:
        return In(c, "/;,?");
      case Mode::UserPassword:
        return In(c, "@/?:");
      case Mode::QueryComponent:
        return true;
      case Mode::Fragment:
        return false;
      // Only Host and Zone arrive here, and only with '/', '?' or '@', since the host test above
      // has already kept the other reserved bytes.
      default:
        return true;
    }
  }
  // A fragment also keeps these sub-delimiters.
  return !(mode == Mode::Fragment && In(c, "!()*"));
}

// Returns -1 for a byte that is no hex digit, which lets Unescape check and convert with one
// function.
int Unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error EscapeError(std::string_view s) {
  return Error::New("invalid URL escape " + Quote(s));
}

// Decodes in a single pass and stops at the first bad byte, so a caller gets the whole decoded
// text or an error.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '%') {
      // An escape needs two digits after the '%': for "%4", i + 2 is 2 and equals the size, so it
      // fails before s[i + 2] is read. The substr stops at the end of s, so the error quotes just
      // "%4".
      if (i + 2 >= s.size() || Unhex(s[i + 1]) < 0 || Unhex(s[i + 2]) < 0) {
        return EscapeError(s.substr(i, 3));
      }
      std::string_view esc = s.substr(i, 3);
      // The first digit is the high half: "%4A" gives 4 << 4 | 10, which is 74, the letter J.
      unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      // A host may escape only bytes outside ASCII (and "%25", the percent of
      // a zone); a zone only bytes that it could also hold as they are,
      // which include every byte outside ASCII, as the host writes them.
      if (mode == Mode::Host && Unhex(s[i + 1]) < 8 && esc != "%25") return EscapeError(esc);
      // In a zone "%20" passes as a space and "%41" as A, while "%2F" is refused because a host
      // could not hold a bare '/'.
      if (mode == Mode::Zone && esc != "%25" && v != ' ' && v < 0x80 &&
          ShouldEscape(v, Mode::Host)) {
        return EscapeError(esc);
      }
      out += static_cast<char>(v);
      // Skips the two digits; the loop's own ++i steps over the '%'.
      i += 2;
      continue;
    }
    // Only a query writes a space as '+'. In a path or a userinfo the '+' stands for itself.
    if (c == '+') {
      out += mode == Mode::QueryComponent ? ' ' : '+';
      continue;
    }
    // Bytes from 0x80 up pass as they are, so a host may be written in raw UTF-8, but a bare space
    // or '/' is an error.
    if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && ShouldEscape(c, mode)) {
      return Error::New("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string Escape(std::string_view s, Mode mode) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The unsigned type matters: where char is signed, a byte above 0x7f would be negative, and c >>
  // 4 would index before the start of the hex table.
  for (unsigned char c : s) {
    if (!ShouldEscape(c, mode)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && mode == Mode::QueryComponent) {
      // This loses nothing, because a real '+' in a query component is itself escaped, as "%2B".
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Accepts nothing at all, or a ':' followed by zero or more digits, so ":" and ":80" both pass. It
// checks the form and not the size of the number.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the port on the raw text, then decodes host and port together; the result keeps its
// brackets and its port, which Hostname and Port take apart later.
Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return Error::New("missing ']' in host");
    std::string_view colonPort = host.substr(i + 1);
    if (!ValidOptionalPort(colonPort)) {
      return Error::New("invalid port " + Quote(colonPort) + " after host");
    }
    // "%25" starts a zone, which may escape more than the host may.
    size_t zone = host.substr(0, i).find("%25");
    // The three pieces are decoded under different rules and joined again. "[fe80::1%25en0]:80"
    // splits into "[fe80::1", "%25en0" and "]:80", and gives "[fe80::1%en0]:80".
    if (zone != std::string_view::npos) {
      std::string h1 = TRY(Unescape(host.substr(0, zone), Mode::Host));
      std::string h2 = TRY(Unescape(host.substr(zone, i - zone), Mode::Zone));
      std::string h3 = TRY(Unescape(host.substr(i), Mode::Host));
      return h1 + h2 + h3;
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colonPort = host.substr(i);
    if (!ValidOptionalPort(colonPort)) {
      return Error::New("invalid port " + Quote(colonPort) + " after host");
    }
  }
  return Unescape(host, Mode::Host);
}

bool ValidUserinfo(std::string_view s) {
  // Every byte of a non-ASCII rune is refused too, as Go refuses the rune.
  return std::all_of(s.begin(), s.end(),
                     [](unsigned char c) { return IsAlnum(c) || In(c, "-._:~!$&'()*+,;=%@"); });
}

// Splits at the last '@', so "a@b@h" has the userinfo "a@b" and the host "h". The host is parsed
// first, so its error is the one reported when both halves are bad.
Status ParseAuthority(std::string_view authority, URL& u) {
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  u.host = *host;
  if (at == std::string_view::npos) return Ok();
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Error::New("net/url: invalid userinfo");
  // The first ':' ends the user name, so a password may hold more colons. The split comes before
  // decoding, so an escaped "%3A" in the name does not count as the separator.
  size_t colon = userinfo.find(':');
  auto user = Unescape(userinfo.substr(0, colon), Mode::UserPassword);
  if (!user) return user.error();
  if (colon != std::string_view::npos) {
    auto pass = Unescape(userinfo.substr(colon + 1), Mode::UserPassword);
    if (!pass) return pass.error();
    u.password = *pass;
    // Set even for an empty password, which keeps "u:@h" apart from "u@h" when the URL is written
    // back.
    u.hasPassword = true;
  }
  u.username = *user;
  u.hasUser = true;
  return Ok();
}

// Stores the decoded path, and the original spelling only when the default escaping would not
// reproduce it. "/a%20b" leaves rawPath empty, while "/a%2Fb" decodes to "/a/b", which escapes
// back differently, so rawPath keeps "/a%2Fb".
Status SetPath(URL& u, std::string_view p) {
  auto path = Unescape(p, Mode::Path);
  if (!path) return path.error();
  u.path = *path;
  u.rawPath = Escape(u.path, Mode::Path) == p ? "" : std::string(p);
  return Ok();
}

// Keeps the original spelling by the same rule as SetPath, for EscapedFragment to use.
Status SetFragment(URL& u, std::string_view f) {
  auto frag = Unescape(f, Mode::Fragment);
  if (!frag) return frag.error();
  u.fragment = *frag;
  u.rawFragment = Escape(u.fragment, Mode::Fragment) == f ? "" : std::string(f);
  return Ok();
}

bool ValidEncoded(std::string_view s, Mode mode) {
  // pchar's sub-delimiters, ':' and '@', the brackets browsers leave alone,
  // and escapes; anything else only when it needs no escaping.
  return std::all_of(s.begin(), s.end(), [mode](unsigned char c) {
    // A '%' passes here without a look at its two digits; both callers run Unescape next, which
    // finds a broken escape.
    return In(c, "!$&'()*+,;=:@[]%") || !ShouldEscape(c, mode);
  });
}

// Hides the password of a URL that may not parse, for error texts.
std::string RedactRaw(std::string_view raw) {
  size_t start = raw.find("//");
  if (start == std::string_view::npos) return std::string(raw);
  start += 2;
  size_t end = raw.find_first_of("/?#", start);
  std::string_view authority =
      raw.substr(start, end == std::string_view::npos ? raw.npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(raw);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(raw);
  std::string out(raw.substr(0, start + colon + 1));
  out += "xxxxx";
  out += raw.substr(start + at);
  return out;
}

// Expects the fragment to be cut off already. The steps depend on their order: the scheme goes
// first, then the query, so that a '/' or ':' inside the query cannot be taken for part of the
// authority or path.
Result<URL> ParseNoFragment(std::string_view raw) {
  URL u;
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return Error::New("net/url: invalid control character in URL");
  }
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  std::string_view rest = raw;
  // Looks for a scheme and gives up at the first byte that cannot belong to one. "a/b:c" stops at
  // the '/' and "1a:b" at the leading digit, so neither gets a scheme and rest stays the whole
  // text.
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error::New("missing protocol scheme");
      u.scheme = std::string(raw.substr(0, i));
      std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      rest = raw.substr(i + 1);
    }
    break;
  }
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.forceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // "mailto:a@b" ends here with opaque "a@b" and with host and path empty.
      u.opaque = std::string(rest);  // a rootless path
      return u;
    }
    // A colon is refused only ahead of the first '/', where it could be mistaken for the end of a
    // scheme; "a/b:c" is a plain relative path.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Error::New("first path segment in URL cannot contain colon");
    }
  }
  if ((!u.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = "";
    if (size_t i = authority.find('/'); i != std::string_view::npos) {
      rest = authority.substr(i);
      authority = authority.substr(0, i);
    }
    TRY(ParseAuthority(authority, u));
  } else if (!u.scheme.empty() && !rest.empty() && rest[0] == '/') {
    // Records that "file:/x" came without "//", so that String can write it the same way.
    u.omitHost = true;
  }
  TRY(SetPath(u, rest));
  return u;
}

// Escaping the ':' and '@' inside both parts keeps the separators unambiguous when the text is
// parsed again.
std::string UserString(const URL& u) {
  std::string s = Escape(u.username, Mode::UserPassword);
  if (u.hasPassword) s += ":" + Escape(u.password, Mode::UserPassword);
  return s;
}

// Joins ref to base, then removes the "." and ".." elements. The result is rooted, or empty when
// both inputs are empty. The arguments are escaped paths, so an escaped slash is not a separator
// here.
std::string ResolvePath(const std::string& base, const std::string& ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    // Drops what follows the last slash of base: "/a/b/c" with "../d" becomes "/a/b/../d".
    size_t i = base.rfind('/');
    full = (i == std::string::npos ? std::string() : base.substr(0, i + 1)) + ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  // The empty element ahead of a leading slash makes dst start with two slashes. "/a/b/../d" grows
  // to "//a/b", falls back to "//a" at the "..", and ends as "//a/d", from which the last step
  // takes one slash.
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::string str = dst.substr(1);
      size_t index = str.rfind('/');
      dst = "/";
      // There is nothing left to drop, so ".." stays at the root: "/../a" gives "/a". Resetting
      // first stops the next element from adding a second slash.
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  // A final "." or ".." names a directory, so the result ends in a slash: "/a/." gives "/a/".
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst = dst.substr(1);
  return dst;
}

// Adds every pair it can decode and skips the others, leaving the error in first. The caller
// decides what that means: ParseQuery fails, URL::Query ignores it.
void AddQuery(Values& v, std::string_view query, Error& first) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view key = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (key.find(';') != std::string_view::npos) {
      first = Error::New("invalid semicolon separator in query");
      continue;
    }
    if (key.empty()) continue;
    std::string_view value;
    // Cuts at the first '=' and before decoding, so "a=b=c" has the value "b=c" and an escaped
    // "%3D" stays data. A key without '=' gets an empty value.
    if (size_t eq = key.find('='); eq != std::string_view::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    }
    auto k = Unescape(key, Mode::QueryComponent);
    if (!k) {
      if (!first) first = k.error();
      continue;
    }
    auto val = Unescape(value, Mode::QueryComponent);
    if (!val) {
      if (!first) first = val.error();
      continue;
    }
    v.Add(*k, *val);
  }
}

}  // namespace

// An absent key and a key whose first value is empty both return "", so the result cannot tell
// them apart.
std::string Values::Get(const std::string& key) const {
  auto it = m_.find(key);
  return it == m_.end() || it->second.empty() ? "" : it->second[0];
}

std::string Values::Encode() const {
  std::string out;
  for (const auto& [k, vs] : m_) {
    std::string key = Escape(k, Mode::QueryComponent);
    for (const auto& v : vs) {
      // Each pair writes at least an '=', so a non-empty out means a pair came before, even one
      // with an empty key.
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += Escape(v, Mode::QueryComponent);
    }
  }
  return out;
}

// Trusts rawPath only while it still decodes to path. A caller that changes path alone therefore
// gets the new path escaped afresh and not the stale spelling.
std::string URL::EscapedPath() const {
  if (!rawPath.empty() && ValidEncoded(rawPath, Mode::Path)) {
    auto p = Unescape(rawPath, Mode::Path);
    if (p && *p == path) return rawPath;
  }
  // Escape would turn the '*' into "%2A", but the special path "*" has to be written bare.
  if (path == "*") return "*";
  return Escape(path, Mode::Path);
}

std::string URL::EscapedFragment() const {
  if (!rawFragment.empty() && ValidEncoded(rawFragment, Mode::Fragment)) {
    auto f = Unescape(rawFragment, Mode::Fragment);
    if (f && *f == fragment) return rawFragment;
  }
  return Escape(fragment, Mode::Fragment);
}

// Rebuilds the text from the fields. A non-empty opaque takes the place of the authority and path;
// the query and fragment follow in both cases.
std::string URL::String() const {
  std::string buf;
  if (!scheme.empty()) buf += scheme + ":";
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    std::string p = EscapedPath();
    if (!scheme.empty() || !host.empty() || hasUser) {
      // An empty host is left out only where the path cannot then read as one:
      // "https:" and "//x/y" would give the host x.
      if (!(omitHost && host.empty() && !hasUser) || p.rfind("//", 0) == 0) {
        if (!host.empty() || !path.empty() || hasUser) buf += "//";
        if (hasUser) buf += UserString(*this) + "@";
        // Restores the "%25" that ParseHost needs to find a zone: the stored "[fe80::1%en0]" is
        // written as "[fe80::1%25en0]".
        if (!host.empty()) buf += Escape(host, Mode::Host);
      }
    }
    // Without this slash a host "h" and a path "x" would run together as "hx".
    if (!p.empty() && p[0] != '/' && !host.empty()) buf += '/';
    if (buf.empty()) {
      // A relative path whose first segment holds a colon would read as a
      // scheme, and one that starts with "//" and no third slash as a host:
      // "./" and "/." keep them paths that resolve the same.
      std::string_view segment = std::string_view(p).substr(0, p.find('/'));
      if (p.rfind("//", 0) == 0 && p.rfind("///", 0) != 0) {
        buf += "/.";
      } else if (segment.find(':') != std::string_view::npos) {
        buf += "./";
      }
    }
    buf += p;
  }
  if (forceQuery || !rawQuery.empty()) buf += "?" + rawQuery;
  if (!fragment.empty()) buf += "#" + EscapedFragment();
  return buf;
}

std::string URL::Redacted() const {
  if (!hasPassword) return String();
  // Only the copy is changed, so the URL itself keeps its password.
  URL copy = *this;
  copy.password = "xxxxx";
  return copy.String();
}

// Takes off the port, then the brackets: "[::1]:80" gives "::1". For "[::1]" the last colon is
// followed by "1]", which is no port, so only the brackets go.
std::string URL::Hostname() const {
  std::string h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string::npos && ValidOptionalPort(std::string_view(h).substr(colon))) {
    h = h.substr(0, colon);
  }
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return h;
}

// Returns "" both for a host without a port and for one that ends in a bare ':'.
std::string URL::Port() const {
  size_t colon = host.rfind(':');
  if (colon != std::string::npos && ValidOptionalPort(std::string_view(host).substr(colon))) {
    return host.substr(colon + 1);
  }
  return "";
}

std::string URL::RequestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.rfind("//", 0) == 0) {
    result = scheme + ":" + result;
  }
  if (forceQuery || !rawQuery.empty()) result += "?" + rawQuery;
  return result;
}

Result<Values> URL::Query() const {
  Values v;
  Error ignored;
  AddQuery(v, rawQuery, ignored);
  return v;
}

// Starts from a copy of ref and fills in from this URL what ref leaves out. The cases run from the
// most complete reference to the least, and each return relies on the earlier ones not having
// matched.
URL URL::ResolveReference(const URL& ref) const {
  URL url = ref;
  if (ref.scheme.empty()) url.scheme = scheme;
  // The reference names its own authority or scheme, so nothing but the dot segments of its path
  // needs work; the empty second argument makes ResolvePath clean the first.
  if (!ref.scheme.empty() || !ref.host.empty() || ref.hasUser) {
    (void)SetPath(url, ResolvePath(ref.EscapedPath(), ""));
    return url;
  }
  auto clearAuthority = [](URL& x) {
    x.hasUser = x.hasPassword = false;
    x.username.clear();
    x.password.clear();
    x.host.clear();
    x.path.clear();
    x.rawPath.clear();
  };
  if (!ref.opaque.empty()) {
    clearAuthority(url);
    return url;
  }
  // An empty reference or a bare "#f" stays on the same document and keeps its query. A lone "?"
  // sets forceQuery and so drops the base's query.
  if (ref.path.empty() && !ref.forceQuery && ref.rawQuery.empty()) {
    url.rawQuery = rawQuery;
    if (ref.fragment.empty()) {
      url.fragment = fragment;
      url.rawFragment = rawFragment;
    }
  }
  // An opaque base has no path to resolve against, so "mailto:a@b" with "#f" keeps its opaque part
  // and takes the new fragment.
  if (ref.path.empty() && !opaque.empty()) {
    url.opaque = opaque;
    clearAuthority(url);
    return url;
  }
  url.host = host;
  url.hasUser = hasUser;
  url.hasPassword = hasPassword;
  url.username = username;
  url.password = password;
  (void)SetPath(url, ResolvePath(EscapedPath(), ref.EscapedPath()));
  return url;
}

Result<URL> URL::Parse(std::string_view ref) const {
  URL r = TRY(ParseURL(ref));
  return ResolveReference(r);
}

Result<URL> ParseURL(std::string_view raw) {
  // The URL goes through RedactRaw before it enters the payload or the text, so a password in its
  // authority does not reach the message.
  auto wrap = [](std::string_view u, const Error& cause) {
    URLError payload{"parse", RedactRaw(u)};
    std::string text = "parse " + Quote(payload.url) + ": " + cause.Text();
    return Error::WithPayload(std::move(text), std::move(payload), {cause});
  };
  // The fragment is cut first because it may hold '?', '/' and ':', which would mislead the later
  // splits.
  size_t hash = raw.find('#');
  std::string_view u = raw.substr(0, hash);
  auto parsed = ParseNoFragment(u);
  if (!parsed) return wrap(u, parsed.error());
  if (hash != std::string_view::npos) {
    if (Status set = SetFragment(*parsed, raw.substr(hash + 1)); !set.ok()) {
      return wrap(raw, set.error());
    }
  }
  return parsed;
}

// One bad pair fails the whole call, even if other pairs were decoded.
Result<Values> ParseQuery(std::string_view query) {
  Values v;
  Error first;
  AddQuery(v, query, first);
  if (first) return first;
  return v;
}

// For one segment, so the slash is escaped too: "a/b c" gives "a%2Fb%20c".
std::string PathEscape(std::string_view s) {
  return Escape(s, Mode::PathSegment);
}
Result<std::string> PathUnescape(std::string_view s) {
  return Unescape(s, Mode::PathSegment);
}
// "a b+c" gives "a+b%2Bc".
std::string QueryEscape(std::string_view s) {
  return Escape(s, Mode::QueryComponent);
}
Result<std::string> QueryUnescape(std::string_view s) {
  return Unescape(s, Mode::QueryComponent);
}

// Splits at the last colon and returns the host without brackets. The port is not checked and may
// be empty, as in "h:".
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hp) {
  auto addrErr = [&](const char* why) {
    if (hp.empty()) return Error::New(why);
    return Error::New("address " + std::string(hp) + ": " + why);
  };
  size_t j = 0, k = 0;
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return addrErr("missing port in address");
  std::string host;
  if (hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return addrErr("missing ']' in address");
    if (end + 1 == hp.size()) return addrErr("missing port in address");
    // The last colon must stand right after the ']'. "[::1]:80:90" has one there but another
    // later, so it has too many colons; "[::1]x:80" has none there, so its port is missing.
    if (end + 1 != i) {
      if (hp[end + 1] == ':') return addrErr("too many colons in address");
      return addrErr("missing port in address");
    }
    host = std::string(hp.substr(1, end - 1));
    j = 1;
    // j and k move the bracket searches below past the one legal pair, so a further '[' or ']' is
    // still found.
    k = end + 1;
  } else {
    host = std::string(hp.substr(0, i));
    // An IPv6 address needs its brackets: "::1:80" would leave the host "::1", and nothing tells
    // where the address ends.
    if (host.find(':') != std::string::npos) return addrErr("too many colons in address");
  }
  if (hp.substr(j).find('[') != std::string_view::npos) {
    return addrErr("unexpected '[' in address");
  }
  if (hp.substr(k).find(']') != std::string_view::npos) {
    return addrErr("unexpected ']' in address");
  }
  return std::make_pair(host, std::string(hp.substr(i + 1)));
}

// Brackets a host that holds a colon, so that SplitHostPort can undo the join: "::1" and "80" give
// "[::1]:80".
std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::string(port);
  }
  return std::string(host) + ":" + std::string(port);
}

}  // namespace lib::net

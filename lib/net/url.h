#pragma once

// URLs parsed and written as Go's net/url does.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"

namespace lib::net {

// Query values: keys to lists of values. Encode() sorts keys by bytes,
// writes a space as "+" and escapes with upper-case %XX.
class Values {
 public:
  void Add(const std::string& key, std::string value) { m_[key].push_back(std::move(value)); }
  void Set(const std::string& key, std::string value) { m_[key] = {std::move(value)}; }
  void Del(const std::string& key) { m_.erase(key); }
  std::string Get(const std::string& key) const;
  bool Has(const std::string& key) const { return m_.count(key) != 0; }
  const std::map<std::string, std::vector<std::string>>& All() const { return m_; }
  bool Empty() const { return m_.empty(); }
  std::string Encode() const;

 private:
  std::map<std::string, std::vector<std::string>> m_;  // std::map orders keys by bytes
};

struct URL {
  std::string scheme;
  std::string opaque;
  std::string username;
  std::string password;
  bool hasUser = false;
  bool hasPassword = false;
  std::string host;       // host or host:port
  std::string path;       // decoded
  std::string rawPath;    // encoded form when it differs from the default encoding
  bool omitHost = false;  // "scheme:/path": no "//" is written for the empty host
  bool forceQuery = false;
  std::string rawQuery;
  std::string fragment;
  std::string rawFragment;

  std::string String() const;
  // String() with the password replaced by "xxxxx".
  std::string Redacted() const;
  std::string Hostname() const;
  std::string Port() const;
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  std::string RequestURI() const;
  bool IsAbs() const { return !scheme.empty(); }
  // The query's values; a malformed pair is skipped, as Go's URL.Query does,
  // so this never fails.
  lib::base::Result<Values> Query() const;
  // Resolves a reference against this URL (RFC 3986, as Go's ResolveReference).
  URL ResolveReference(const URL& ref) const;
  // Parses `ref` and resolves it against this URL (Go's URL.Parse).
  lib::base::Result<URL> Parse(std::string_view ref) const;
};

// Payload of an error about a URL (Go's *url.Error). The text reads
// `<op> "<url>": <cause>`; op is "parse" for a parse failure, else the
// request's method in Go's spelling ("Get", "Post", ...).
struct URLError {
  std::string op;
  std::string url;  // with the password redacted
};

// url.Parse: errors read `parse "<url>": <reason>`, with the password
// redacted, and carry a URLError.
lib::base::Result<URL> ParseURL(std::string_view raw);
// url.ParseQuery: the first malformed pair is the error.
lib::base::Result<Values> ParseQuery(std::string_view query);

// url.PathEscape: keeps letters, digits and -._~$&+:=@.
std::string PathEscape(std::string_view s);
lib::base::Result<std::string> PathUnescape(std::string_view s);
// url.QueryEscape: space as "+".
std::string QueryEscape(std::string_view s);
lib::base::Result<std::string> QueryUnescape(std::string_view s);

// net.SplitHostPort and net.JoinHostPort.
lib::base::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace lib::net

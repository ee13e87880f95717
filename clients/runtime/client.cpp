// Preparing requests: bodies, content types, parameters and headers; the
// zone fix of answers' date-times; the operation's error text.

#include "clients/runtime/client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "clients/runtime/codec.h"

#include "lib/base/text.h"
#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "lib/net/multipart.h"
#include "lib/net/sniff.h"
#include "lib/net/url.h"

namespace runtime {

using lib::base::Error;
using lib::base::Result;

// Turns what a generated operation collected into an HTTP request, and supplies the text helpers
// used around decoding its answer. parameterAddToHeaderOrQuery, in the header, renders typed
// values through AddText and AddJSON into the header, query and form maps. prepareRequest then
// settles the content type, since that decides how the body is encoded, builds the body through
// setBody or from the form, merges the query, and adds the headers last. A failing step returns an
// Error and no request. File objects carry state between runs: reading one uses up its content,
// guarded by its own mutex.
Error NewGenericOpenAPIError(std::string text, std::string body, std::any model) {
  // The text is needed twice, as the error's own text and inside the payload. It is copied
  // beforehand because the order in which call arguments are evaluated is unspecified, and one of
  // them moves from text.
  std::string copy = text;
  return Error::WithPayload(
      std::move(copy), GenericOpenAPIError{std::move(body), std::move(text), std::move(model)});
}

// ---- File

Result<std::shared_ptr<File>> File::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Error::New("open " + path + ": " + std::strerror(errno));
  }
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<File> f(new File());
  f->name_ = path;
  f->fd_ = fd;
  return f;
}

std::shared_ptr<File> File::FromBytes(std::string name, std::string bytes) {
  std::shared_ptr<File> f(new File());
  f->name_ = std::move(name);
  f->bytes_ = std::move(bytes);
  return f;
}

File::~File() {
  Close();
}

// May be called repeatedly, and the destructor calls it too: fd_ is set to -1 after closing, so a
// descriptor number that the system has since reused is not closed again.
void File::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  bytes_.reset();
}

// Gives the content once, from memory or from the descriptor, and leaves the object in the closed
// state on success and on a read error alike. A later call therefore returns an empty text, not an
// error. The lock is held for the whole read, so a concurrent Close waits for it.
Result<std::string> File::ReadAll() {
  std::lock_guard<std::mutex> lock(mu_);
  if (bytes_) {
    std::string out = std::move(*bytes_);
    bytes_.reset();
    return out;
  }
  if (fd_ < 0) return std::string();
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any byte arrived; nothing is lost by trying again.
      if (errno == EINTR) continue;
      // The message is built before the close below, which may change errno.
      Error err = Error::New("read " + name_ + ": " + std::strerror(errno));
      ::close(fd_);
      fd_ = -1;
      return err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd_);
  fd_ = -1;
  return out;
}

// ---- content types

namespace {

// Lowers ASCII letters only, so the result does not depend on the process locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether "(?i:(?:application|text)/(?:[^;]+\+)?<suffix>)" occurs in s.
bool MediaTypeCheck(std::string_view s, std::string_view suffix) {
  const std::string l = Lower(s);
  for (std::string_view prefix : {std::string_view("application/"), std::string_view("text/")}) {
    for (size_t at = l.find(prefix); at != std::string::npos; at = l.find(prefix, at + 1)) {
      const size_t start = at + prefix.size();
      // The suffix only has to begin here, so "application/json; charset=utf-8" counts as JSON.
      if (l.compare(start, suffix.size(), suffix) == 0) return true;
      // Some characters other than ";", a "+", then the suffix.
      for (size_t i = start; i < l.size() && l[i] != ';'; ++i) {
        // At least one character must stand before the "+". In "application/problem+json" the scan
        // starts at index 12, finds "+" at 19 and compares "json" from 20. Stopping at ";" keeps
        // media type parameters out of the match.
        if (l[i] == '+' && i > start && l.compare(i + 1, suffix.size(), suffix) == 0) return true;
      }
    }
  }
  return false;
}

// Only the list entries are lowered, so want must already be in lower case.
bool ContainsFold(const std::vector<std::string_view>& list, std::string_view want) {
  for (std::string_view s : list) {
    if (Lower(s) == want) return true;
  }
  return false;
}

// Finds the characters that would end a header line early or cut its text; prepareRequest refuses
// names and values that contain them.
bool HasCtl(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

// The query with keys in byte order; brackets in keys stay literal.
std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& q,
                        bool literalBrackets) {
  std::string out;
  for (const auto& [k, values] : q) {
    std::string key = lib::net::QueryEscape(k);
    if (literalBrackets) {
      // Runs on the escaped key, so only brackets that were in the key come back: "filter[a]"
      // becomes "filter%5Ba%5D" and then "filter[a]" again. A key that held the text "%5B" itself
      // has its percent sign escaped to "%25" and is not touched.
      key = lib::base::ReplaceAll(key, "%5B", "[");
      key = lib::base::ReplaceAll(key, "%5D", "]");
    }
    for (const std::string& v : values) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += lib::net::QueryEscape(v);
    }
  }
  return out;
}

// The last path element, trailing slashes ignored: "/tmp/a.txt" gives "a.txt", "dir/sub/" gives
// "sub", "/" stays "/" and an empty path gives ".".
std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t at = path.rfind('/');
  if (at != std::string_view::npos && path.size() > 1) path.remove_prefix(at + 1);
  return path.empty() ? std::string(".") : std::string(path);
}

}  // namespace

std::string selectHeaderContentType(const std::vector<std::string_view>& contentTypes) {
  if (contentTypes.empty()) return "";
  if (ContainsFold(contentTypes, "application/json")) return "application/json";
  return std::string(contentTypes.front());
}

// Unlike the content type, which must be a single one, several accepted types are sent together in
// their listed order.
std::string selectHeaderAccept(const std::vector<std::string_view>& accepts) {
  if (accepts.empty()) return "";
  if (ContainsFold(accepts, "application/json")) return "application/json";
  std::string out;
  for (size_t i = 0; i < accepts.size(); ++i) {
    if (i) out += ',';
    out += accepts[i];
  }
  return out;
}

bool IsJSONContentType(std::string_view contentType) {
  return MediaTypeCheck(contentType, "json");
}
bool IsXMLContentType(std::string_view contentType) {
  return MediaTypeCheck(contentType, "xml");
}

// Bytes are judged by their content; a stream is not, because looking at it would use it up, so it
// falls to the plain text default.
std::string detectContentType(const PostBody& body) {
  switch (body.kind) {
    case PostBody::Kind::Record:
    case PostBody::Kind::Map:
    case PostBody::Kind::List:
      return "application/json; charset=utf-8";
    case PostBody::Kind::String:
      return "text/plain; charset=utf-8";
    case PostBody::Kind::Bytes:
      return lib::net::DetectContentType(body.raw);
    case PostBody::Kind::Stream:
      break;
  }
  return "text/plain; charset=utf-8";
}

// The kind is looked at before the content type: streams, bytes and strings are sent as they are,
// and only records, maps and lists are encoded to suit contentType.
Result<std::string> setBody(const PostBody& body, std::string_view contentType) {
  std::string out;
  if (body.kind == PostBody::Kind::Stream) {
    if (body.stream) {
      Result<std::string> bytes = body.stream->ReadAll();
      if (!bytes) return bytes.error();
      out = std::move(*bytes);
    }
  } else if (body.kind == PostBody::Kind::Bytes || body.kind == PostBody::Kind::String) {
    out = body.raw;
  } else if (IsJSONContentType(contentType)) {
    Result<std::string> text = body.json ? body.json() : Result<std::string>(std::string());
    if (!text) return text.error();
    out = std::move(*text);
    // JSON bodies end with a newline, so {"a":1} is sent as 8 bytes, not 7.
    if (!out.empty()) out += '\n';
  } else if (IsXMLContentType(contentType)) {
    return Error::New("cannot encode an XML body: XML is not supported");
  }
  // Reached with no bytes when a record, map or list has a content type that is neither JSON nor
  // XML, and also for an empty text or a stream that was already read.
  if (out.empty()) return Error::New("invalid body type " + std::string(contentType) + "\n");
  return out;
}

// headerParams is taken by value because the content type is filled in, replaced or erased here,
// while the caller's map must stay as it was.
Result<lib::net::Request> prepareRequest(const Configuration& cfg, const lib::base::Context& ctx,
                                         const std::string& path, const std::string& method,
                                         const PostBody* body, HeaderParams headerParams,
                                         const QueryParams& queryParams,
                                         const FormParams& formParams,
                                         const std::vector<FormFile>& formFiles) {
  std::optional<std::string> bytes;
  if (body) {
    // Indexing inserts an empty entry when the key is missing; the erase after this block removes
    // any entry still empty, so no blank Content-Type is sent.
    std::string contentType = headerParams["Content-Type"];
    if (contentType.empty()) {
      contentType = detectContentType(*body);
      headerParams["Content-Type"] = contentType;
    }
    Result<std::string> b = setBody(*body, contentType);
    if (!b) return b.error();
    bytes = std::move(*b);
  }
  if (headerParams["Content-Type"].empty()) headerParams.erase("Content-Type");

  const std::string contentType =
      headerParams.count("Content-Type") ? headerParams["Content-Type"] : std::string();
  // Files force a multipart body whatever the content type says; plain fields alone need the
  // multipart content type.
  if ((lib::base::HasPrefix(contentType, "multipart/form-data") && !formParams.empty()) ||
      !formFiles.empty()) {
    if (bytes) return Error::New("Cannot specify postBody and multipart form at the same time.");
    lib::net::MultipartWriter mw;
    for (const auto& [k, values] : formParams) {
      // A key starting with "@" is a plain field: no local file is ever read.
      for (const std::string& v : values) mw.WriteField(k, v);
    }
    for (const FormFile& f : formFiles) {
      // A file without content or name gets no part, but the multipart body is still written
      // around the remaining ones.
      if (f.fileBytes.empty() || f.fileName.empty()) continue;
      mw.WriteFile(f.formFileName, BaseName(f.fileName), f.fileBytes);
    }
    // Replaces the declared type, because the receiver needs the boundary that this writer chose.
    headerParams["Content-Type"] = mw.FormDataContentType();
    bytes = mw.Close();
  }
  // Looks at the map again and not at the local contentType, so a body just written as multipart
  // is not taken for a urlencoded one.
  if (headerParams.count("Content-Type") &&
      lib::base::HasPrefix(headerParams["Content-Type"], "application/x-www-form-urlencoded") &&
      !formParams.empty()) {
    if (bytes) {
      return Error::New("Cannot specify postBody and x-www-form-urlencoded form at the same time.");
    }
    bytes = EncodeQuery(formParams, false);
  }

  Result<lib::net::URL> url = lib::net::ParseURL(path);
  if (!url) return url.error();
  // The configuration's host and scheme, when set, win over those in path.
  if (!cfg.Host.empty()) url->host = cfg.Host;
  if (!cfg.Scheme.empty()) url->scheme = cfg.Scheme;
  std::map<std::string, std::vector<std::string>> query;
  if (!url->rawQuery.empty()) {
    Result<lib::net::Values> existing = url->Query();
    if (existing) query = existing->All();
  }
  for (const auto& [k, values] : queryParams) {
    // Values already in the path's query come first: "?a=1" with a parameter a of 2 gives
    // "a=1&a=2".
    for (const std::string& v : values) query[k].push_back(v);
  }
  url->rawQuery = EncodeQuery(query, true);
  url->forceQuery = false;

  lib::net::Request req;
  req.method = method;
  req.url = std::move(*url);
  if (bytes) req.body = std::make_shared<const std::string>(std::move(*bytes));

  for (const auto& [name, value] : headerParams) {
    if (HasCtl(name) || HasCtl(value)) {
      // The message names the header but leaves out its value.
      return Error::New("net/http: invalid header field value for \"" + name + "\"");
    }
    req.header.Add(name, value);
  }
  req.header.Add("User-Agent", cfg.UserAgent);

  req.ctx = ctx;
  // The address of ContextOAuth2 is the lookup key, so the caller must store the token source
  // under that same address.
  if (const std::any* v = ctx.Value(&ContextOAuth2)) {
    // The pointer form of any_cast gives null on another type instead of throwing, so a value of a
    // different type is passed over.
    if (const auto* src = std::any_cast<std::shared_ptr<TokenSource>>(v); src && *src) {
      Result<OAuthToken> token = (*src)->Token();
      // Without a token the operation ends here, before anything is sent.
      if (!token) return token.error();
      const std::string type = token->TokenType.empty() ? "Bearer" : token->TokenType;
      req.header.Set("Authorization", type + " " + token->AccessToken);
    }
  }
  // Default headers are added after the operation's own and do not replace them.
  for (const auto& [name, value] : cfg.DefaultHeader) {
    if (HasCtl(name) || HasCtl(value)) {
      return Error::New("net/http: invalid header field value for \"" + name + "\"");
    }
    req.header.Add(name, value);
  }
  return req;
}

// ---- fixJSON

std::string fixJSON(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 64);
  const char* const begin = body.data();
  const char* const end = begin + body.size();
  // Text is copied in runs: out grows only when a suffix is inserted, and the stretch between
  // copied and p is still owed to it.
  const char* copied = begin;  // everything before it is in out
  const char* p = begin;
  while (p < end) {
    // A whole string token, escapes included.
    const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
    if (!q) break;
    const char* c = q + 1;
    while (true) {
      c = static_cast<const char*>(std::memchr(c, '"', static_cast<size_t>(end - c)));
      // An unclosed string ends the scan, and the rest is passed on unchanged for the parser to
      // judge.
      if (!c) return out.append(copied, static_cast<size_t>(end - copied));
      size_t backslashes = 0;
      // A quote closes the string only after an even number of backslashes: \" has one and
      // continues the string, \\" has two and ends it. The count stops at the opening quote.
      for (const char* b = c - 1; b > q && *b == '\\'; --b) ++backslashes;
      if (backslashes % 2 == 0) break;
      ++c;
    }
    const std::string_view content(q + 1, static_cast<size_t>(c - q - 1));
    if (const std::string_view suffix = ZoneSuffix(content); !suffix.empty()) {
      // Copies up to but not including the closing quote, so the suffix lands inside the string:
      // "2024-01-02T03:04:05" becomes "2024-01-02T03:04:05Z". The quote itself goes out with the
      // next run.
      out.append(copied, static_cast<size_t>(c - copied));
      out += suffix;
      copied = c;
    }
    p = c + 1;
  }
  return out.append(copied, static_cast<size_t>(end - copied));
}

// A body that is not valid JSON is treated like one without a detail, so this can be tried on any
// error answer.
std::optional<std::string> PlainDetail(std::string_view body) {
  Result<nlohmann::json> doc = lib::json::Parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("detail");
  if (it == doc->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// With status "404 Not Found", title "Missing" and detail "no project" the result is "404 Not
// Found Missing (no project)". With neither title nor detail, trimming removes the space left
// after the status.
std::string formatErrorMessage(std::string_view status, const std::optional<std::string>& title,
                               const std::optional<std::string>& detail) {
  std::string text;
  if (title) text = *title;
  if (detail) text = text + " (" + *detail + ")";
  return lib::base::TrimSpace(std::string(status) + " " + text);
}

// ---- parameter rendering

std::string parameterValueToString(const std::string& v, std::string_view) {
  return v;
}
std::string parameterValueToString(std::string_view v, std::string_view) {
  return std::string(v);
}

namespace detail {

// A header holds one text per key, so a later value for the same key replaces the earlier one.
void AddText(HeaderParams& target, const std::string& key, std::string text, std::string_view) {
  target[key] = std::move(text);
}

void AddText(QueryParams& target, const std::string& key, std::string text,
             std::string_view collectionFormat) {
  std::vector<std::string>& values = target[key];
  // With "csv" the items of a list arrive one by one and are joined into the first value: 1, 2, 3
  // grow it as "1", "1,2", "1,2,3". Other formats keep one entry per item, sent as a repeated key.
  // An empty first value is not joined to.
  if (collectionFormat == "csv" && !values.empty() && !values.front().empty()) {
    values = {values.front() + "," + text};
    return;
  }
  values.push_back(std::move(text));
}

// Formats at 32-bit precision even though the argument is a double, so digits beyond what a float
// holds are not sent.
std::string FloatText(double v) {
  return lib::base::FormatFloat(v, 'g', -1, 32);
}

// A time that cannot be formatted becomes an empty text, so its parameter is still added, without
// a value.
std::string TimeText(const lib::base::Time& v) {
  Result<std::string> text = v.FormatRFC3339Nano();
  return text ? *text : std::string();
}

namespace {

// Walks the JSON value recursively and adds one text per leaf; an empty array or object has no
// leaves and adds nothing.
template <class Target>
void AddDom(Target& target, const std::string& key, const nlohmann::json& v, std::string_view style,
            std::string_view collectionFormat) {
  if (v.is_string()) {
    AddText(target, key, v.get<std::string>(), collectionFormat);
  } else if (v.is_boolean()) {
    AddText(target, key, v.get<bool>() ? "true" : "false", collectionFormat);
  } else if (v.is_number_unsigned()) {
    // Must be tested before is_number_integer, which is also true for unsigned numbers:
    // 18446744073709551615 read as int64_t would come out as -1.
    AddText(target, key, std::to_string(v.get<uint64_t>()), collectionFormat);
  } else if (v.is_number_integer()) {
    AddText(target, key, std::to_string(v.get<int64_t>()), collectionFormat);
  } else if (v.is_number_float()) {
    AddText(target, key, FloatText(v.get<double>()), collectionFormat);
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) {
      // For ids = [7, 8], "deepObject" gives ids[0]=7 and ids[1]=8; other styles repeat the key,
      // ids=7 and ids=8.
      const std::string k = style == "deepObject" ? key + "[" + std::to_string(i) + "]" : key;
      AddDom(target, k, v[i], style, collectionFormat);
    }
  } else if (v.is_object()) {
    // Object entries are bracketed whatever the style, and nesting extends the key: {"a":{"b":1}}
    // under f becomes f[a][b]=1.
    for (const auto& [k, x] : v.items())
      AddDom(target, key + "[" + k + "]", x, style, collectionFormat);
  } else {
    AddText(target, key, "null", collectionFormat);
  }
}

}  // namespace

void AddJSON(HeaderParams& target, const std::string& key, const JSONValue& v,
             std::string_view style, std::string_view collectionFormat) {
  AddDom(target, key, v.Json(), style, collectionFormat);
}
void AddJSON(QueryParams& target, const std::string& key, const JSONValue& v,
             std::string_view style, std::string_view collectionFormat) {
  AddDom(target, key, v.Json(), style, collectionFormat);
}

// A JSON string loses its quotes and escapes, so "abc" in quotes gives abc, while 12 or an object
// stays as its JSON text. Nothing is returned only when encoding failed, and
// parameterAddToHeaderOrQuery then writes the type's name followed by " value".
std::optional<std::string> OwnJSONText(const Result<std::string>& encoded) {
  if (!encoded) return std::nullopt;
  if (encoded->empty()) return std::string();
  Result<nlohmann::json> doc = lib::json::Parse(*encoded);
  if (doc && doc->is_string()) return doc->get<std::string>();
  return *encoded;
}

}  // namespace detail

}  // namespace runtime

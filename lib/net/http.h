#pragma once

// HTTP requests and answers, and the layered transport interface.
//
//   lib::net::Request req;
//   req.url = TRY(lib::net::ParseURL("https://example.org/api/health"));
//   req.ctx = ctx;
//   lib::net::Client client{lib::net::DefaultTransport(), std::chrono::seconds(30), nullptr};
//   lib::net::Response resp = TRY(client.Do(req));
//   std::string body = TRY(resp.body->ReadAll());
//
// Failures read as Go's net/http words them, e.g.
//   Get "http://127.0.0.1:1/x": dial tcp 127.0.0.1:1: connect: connection refused
// and carry payloads (URLError, TransportError) for classification.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/net/url.h"

namespace lib::net {

// io.EOF and io.ErrUnexpectedEOF: the peer closed the connection before an
// answer ("EOF"), or before the announced end of a body ("unexpected EOF").
extern const lib::base::Error ErrEOF;
extern const lib::base::Error ErrUnexpectedEOF;
// A read of a body after Close: "http: read on closed response body".
extern const lib::base::Error ErrBodyReadAfterClose;
// Returned by a checkRedirect hook: Do returns the redirect answer itself.
extern const lib::base::Error ErrUseLastResponse;
// A body longer than the ceiling it was read with; the error's text names
// the ceiling ("answer body larger than 256 MiB").
extern const lib::base::Error ErrBodyTooLarge;

// A streamed line longer than kMaxLineBytes: "stream line longer than 16 MiB".
extern const lib::base::Error ErrLineTooLong;

// Ceilings of what one answer body may hold in memory: a success answer,
// and an error answer (whose text is only ever shown cut short).
inline constexpr size_t kMaxBodyBytes = size_t{256} << 20;
inline constexpr size_t kMaxErrorBodyBytes = size_t{1} << 20;
// The longest line of a streamed body (an event, a log line); ample for any.
inline constexpr size_t kMaxLineBytes = size_t{16} << 20;
// The ceiling of a success answer in force: kMaxBodyBytes, unless a test
// lowered it to prove the same bound with a small answer.
size_t MaxBodyBytes();
void SetMaxBodyBytes(size_t limit);
// The ceiling for an answer of this status.
inline size_t BodyLimitFor(int statusCode) {
  return statusCode >= 300 ? kMaxErrorBodyBytes : MaxBodyBytes();
}
// The error of a body past `limit` bytes; it matches ErrBodyTooLarge.
lib::base::Error BodyTooLargeError(size_t limit);

// What kind of transport failure an error is.
enum class TransportFailure {
  kOther,
  kDial,                 // opening the connection failed (refused, unreachable, dial time-out)
  kHostNotFound,         // the resolver does not know the host
  kCertificate,          // certificate not trusted, expired, or for another name
  kNotTLS,               // the peer answered the handshake with something that is not TLS
  kHTTPResponseToHTTPS,  // the peer answered an HTTPS request in plain HTTP
  kMalformedAddress,     // the address cannot be dialled (bad port, ...)
  kConnectionBroken,     // reset, closed or cut off after the connection was open
  kProtocol,             // a malformed answer or an HTTP/2 failure
  kFraming,              // the answer's fields leave its body's end unknown or ambiguous
  kTLS,                  // another failure of the TLS handshake
  kInvalidRequest,       // refused before sending (header, method, scheme, host)
};

// Payload of every failure of the base transport.
struct TransportError {
  TransportFailure kind = TransportFailure::kOther;
  // Go's net.OpError operation: "dial" when the failure happened while the
  // connection was being opened (nothing of the request was sent), "read",
  // "write", or empty.
  std::string op;
  bool timeout = false;
  bool proxy = false;  // the failure concerned the proxy
};

// Header fields in the order added, names kept as spelled; lookups ignore
// letter case.
class Header {
 public:
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Set(std::string name, std::string value);  // replaces every field of that name
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }
  bool Empty() const { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// An answer body: read whole, or line by line while it streams. ReadLine
// keeps what it read past a line; use either Read or ReadLine/ReadAll on
// one body, not both.
class Body {
 public:
  virtual ~Body() = default;
  // Up to `max` bytes; an empty string at the end of the body.
  virtual lib::base::Result<std::string> Read(size_t max) = 0;
  // The rest of the body; past `limit` bytes it fails with ErrBodyTooLarge
  // (a peer may announce or stream without end).
  lib::base::Result<std::string> ReadAll(size_t limit = MaxBodyBytes());
  // Where a line ends: at LF, a CR before it dropped; or, as the event-stream
  // format has it, at CRLF, LF or a lone CR.
  enum class LineEnds { kLF, kAny };
  // The next line without its line end; nullopt at the end.
  lib::base::Result<std::optional<std::string>> ReadLine(LineEnds ends = LineEnds::kLF);
  // Stops reading; the connection is not reused for a body left unread.
  virtual void Close() {}
  // How many bytes the body is announced to hold, when known: ReadAll
  // reserves that much (within a limit) instead of growing by doubling, and
  // fails at once when it is past the ceiling.
  virtual std::optional<size_t> SizeHint() const { return std::nullopt; }

 protected:
  // The rest of the body in one piece when it is held in memory already,
  // so that ReadAll hands it over instead of copying it; nullopt otherwise.
  virtual std::optional<std::string> TakeRest() { return std::nullopt; }
  // Gives back the last `n` bytes read, when they are still held where they
  // were read from: a wrapper that peeked at the start of a body then hands
  // the whole body over without moving it. False leaves the body as it was.
  virtual bool Unread(size_t) { return false; }
  // Appends up to `max` bytes to `out`, 0 at the end. A body that holds its
  // bytes in a buffer appends from there, so a long body is copied once
  // rather than through a string per chunk.
  virtual lib::base::Result<size_t> ReadAppend(std::string& out, size_t max);
  // For a body that wraps another: the inner body's paths above.
  static std::optional<std::string> TakeRestOf(Body& inner) { return inner.TakeRest(); }
  static bool UnreadOf(Body& inner, size_t n) { return inner.Unread(n); }
  static lib::base::Result<size_t> ReadAppendOf(Body& inner, std::string& out, size_t max) {
    return inner.ReadAppend(out, max);
  }

 private:
  std::string pending_;
  bool eof_ = false;
  // A line ended at a CR that was the last byte read: an LF that comes next
  // belongs to it.
  bool skipLF_ = false;
};

// A body held in memory.
std::unique_ptr<Body> StringBody(std::string s);

// Where a successful answer's body goes instead of into memory. A request
// whose context carries a sink (WithBodySink) has each piece of a 2xx
// answer's body handed to `write` as it arrives, and the body then reads as
// empty: a download of any size is written to a file in pieces. Past `limit`
// bytes the read fails with ErrBodyTooLarge, as ReadAll would; a failure of
// `write` ends the read and is returned.
struct BodySink {
  std::function<lib::base::Status(std::string_view)> write;
  size_t limit = MaxBodyBytes();
  uint64_t written = 0;  // the bytes handed to `write` so far
};
lib::base::Context WithBodySink(const lib::base::Context& ctx, std::shared_ptr<BodySink> sink);

struct Request {
  std::string method = "GET";
  URL url;
  Header header;
  // The request body, kept so that a resend can send the same bytes. A null
  // body and an empty one both send nothing; POST, PUT and PATCH then send
  // "Content-Length: 0".
  std::shared_ptr<const std::string> body;
  lib::base::Context ctx;

  std::string BodyText() const { return body ? *body : std::string(); }
};

// A request with its method, parsed URL, body (none when empty) and context.
lib::base::Result<Request> NewRequest(const lib::base::Context& ctx, std::string method,
                                      std::string_view url,
                                      std::optional<std::string> body = std::nullopt);

struct Response {
  int statusCode = 0;
  std::string status;  // "404 Not Found"; HTTP/2 answers get the standard phrase
  std::string proto;   // "HTTP/1.1", "HTTP/2.0"
  Header header;
  std::unique_ptr<Body> body;  // never null for a returned answer
  URL url;                     // the address that answered (after redirects)
  int64_t contentLength = -1;
};

// One layer of the transport stack.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual lib::base::Result<Response> RoundTrip(Request& req) = 0;
};

// A client: a transport and a time-out over the whole call (0: none).
// Do follows redirects (up to 10) as Go's client does, with the rules the
// transport stack sets through `checkRedirect`. Besides Go's rules: a
// redirect from https to http is refused, and a redirect to another origin
// (scheme, host or port) drops the credentials headers ("Authorization",
// "Cookie", ...). Errors read `<Method> "<url>": <cause>` and carry a URLError.
// The time-out also bounds the reading of the answer body.
struct Client {
  std::shared_ptr<RoundTripper> transport;  // null: DefaultTransport()
  lib::base::Duration timeout{0};
  // Called before following a redirect; an error stops it and is returned.
  std::function<lib::base::Error(Request& next, const std::vector<const Request*>& via)>
      checkRedirect;

  lib::base::Result<Response> Do(Request& req) const;
};

// The process-wide default transport (Go's http.DefaultTransport): a curl
// transport with the system's trust store and the proxy environment.
std::shared_ptr<RoundTripper> DefaultTransport();
// Replaces it (tests); null restores a fresh standard one.
void SetDefaultTransport(std::shared_ptr<RoundTripper> t);

// The standard reason phrase of a status code ("Not Found"); empty when unknown.
std::string_view StatusText(int code);

// Go's spelling of a method in error texts: "Get", "Post", "Delete", ...
std::string MethodOp(std::string_view method);

// Whether two URLs have the same scheme, host and port (letter case
// ignored; a missing port is the scheme's default, 80 or 443).
bool SameOrigin(const URL& a, const URL& b);
// The port of a URL, or its scheme's default ("80", "443"; empty for others).
std::string PortOrDefault(const URL& u);

// Checks a header name and value as Go's transport does before sending.
lib::base::Status ValidateHeader(std::string_view name, std::string_view value);

}  // namespace lib::net

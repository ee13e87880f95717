// Headers, bodies and the client: redirects, the key's origin rule, time-outs.

#include "lib/net/http.h"

#include <algorithm>
#include <any>
#include <atomic>

#include "lib/base/sha256.h"
#include "lib/base/strconv.h"
#include "lib/base/text.h"

namespace lib::net {

using lib::base::Status;

using lib::base::Context;
using lib::base::Error;
using lib::base::Result;

using lib::base::EqualFold;
using lib::base::Quote;

// Holds header lists, reads response bodies under size limits, and sends requests while following
// redirects. Client::Do keeps the chain of requests, hands a copy of the newest to the
// RoundTripper, and either returns the response or builds the next hop from the first request's
// headers. The returned body may be wrapped: TimeoutBody keeps the client's timer running until
// the body ends, and SinkBody around it pours a successful answer into the sink carried by the
// context. Body's readers share pending_, eof_ and skipLF_, so bytes buffered by ReadLine are
// still seen by a later ReadAll. An empty Read means the end of a body.
const Error ErrEOF = Error::New("EOF");
const Error ErrUnexpectedEOF = Error::New("unexpected EOF");
const Error ErrBodyReadAfterClose = Error::New("http: read on closed response body");
const Error ErrUseLastResponse = Error::New("net/http: use last response");
const Error ErrBodyTooLarge = Error::New("answer body too large");
const Error ErrLineTooLong = Error::New("stream line longer than 16 MiB");

namespace {
// Relaxed order is enough because the number stands alone: no other data is published through it.
std::atomic<size_t> maxBodyBytes{kMaxBodyBytes};
}  // namespace

size_t MaxBodyBytes() {
  return maxBodyBytes.load(std::memory_order_relaxed);
}

void SetMaxBodyBytes(size_t limit) {
  maxBodyBytes.store(limit, std::memory_order_relaxed);
}

Error BodyTooLargeError(size_t limit) {
  // The largest unit that divides the limit exactly is used: 16777216 gives 16 MiB, 2048 gives 2
  // KiB, and 1536 stays 1536 bytes.
  std::string size = limit >= (size_t{1} << 20) && limit % (size_t{1} << 20) == 0
                         ? std::to_string(limit >> 20) + " MiB"
                     : limit >= 1024 && limit % 1024 == 0 ? std::to_string(limit >> 10) + " KiB"
                                                          : std::to_string(limit) + " bytes";
  return Error::Wrap("answer body larger than " + size, {ErrBodyTooLarge});
}

// ---- Header

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return EqualFold(f.first, name); });
}

void Header::Set(std::string name, std::string value) {
  // Del must run before the move below empties name. It drops every field of that name in any
  // letter case, and the new one goes to the end of the list.
  Del(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void Header::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Header::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const auto& f) { return EqualFold(f.first, name); }),
                fields_.end());
}

// ---- Body

Result<std::string> Body::ReadAll(size_t limit) {
  // Bytes that ReadLine buffered but did not hand out come first, and they count towards the
  // limit.
  std::string out = std::move(pending_);
  pending_.clear();
  if (out.size() > limit) return BodyTooLargeError(limit);
  if (eof_) return out;
  std::optional<size_t> hint = SizeHint();
  // An announced size over the limit fails here, before anything more is read.
  if (hint && *hint > limit) return BodyTooLargeError(limit);
  // TakeRest gives the remainder as one string without copying through chunks. It is tried only
  // when nothing was buffered, as its result is returned alone and would lose the bytes in out.
  if (out.empty()) {
    if (std::optional<std::string> whole = TakeRest()) {
      eof_ = true;
      if (whole->size() > limit) return BodyTooLargeError(limit);
      return std::move(*whole);
    }
  }
  // The announced size comes from the peer: it only guides the first
  // allocation, and never beyond a bound.
  constexpr size_t kMaxReserve = size_t{64} << 20;
  if (hint) out.reserve(out.size() + std::min(*hint, kMaxReserve));
  for (;;) {
    // One byte past the limit tells a body of exactly `limit` from a longer one.
    size_t want = std::min<size_t>(64 * 1024, limit - out.size() + 1);
    // With a limit of 10 and 10 bytes held, one byte is asked for: getting none ends the loop with
    // a full body, getting one makes 11 and fails below.
    if (TRY(ReadAppend(out, want)) == 0) break;
    if (out.size() > limit) return BodyTooLargeError(limit);
  }
  eof_ = true;
  return out;
}

// The general way goes through a chunk from Read; subclasses override it to fill out directly.
// Zero means the end of the body.
Result<size_t> Body::ReadAppend(std::string& out, size_t max) {
  std::string chunk = TRY(Read(max));
  out += chunk;
  return chunk.size();
}

Result<std::optional<std::string>> Body::ReadLine(LineEnds ends) {
  const char* stops = ends == LineEnds::kAny ? "\r\n" : "\n";
  // Bytes before this position are known to hold no line end, so a long line arriving in many
  // chunks is not searched again from its start.
  size_t scanned = 0;
  for (;;) {
    // The previous line ended in a CR that was the last buffered byte, so an LF arriving now
    // belongs to that line end and would otherwise yield a false empty line. The flag waits until
    // there is a byte to look at.
    if (skipLF_ && !pending_.empty()) {
      skipLF_ = false;
      if (pending_[0] == '\n') pending_.erase(0, 1);
    }
    // Without a match nl is npos, the largest size_t, so the minimum taken below is then the size
    // of the whole unfinished line.
    size_t nl = pending_.find_first_of(stops, scanned);
    // A stream may run for long, but one line of it has a ceiling.
    if (std::min(nl, pending_.size()) > kMaxLineBytes) return ErrLineTooLong;
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      size_t end = nl + 1;
      // Reached only when CR counts as a line end. For "a\r\nb" nl is 1 and end moves from 2 to 3,
      // which leaves "b" buffered.
      if (pending_[nl] == '\r') {
        if (end == pending_.size()) {
          skipLF_ = true;
        } else if (pending_[end] == '\n') {
          ++end;
        }
      }
      pending_.erase(0, end);
      // When only LF ends a line, "a\r\n" still has its CR here; one is removed.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    scanned = pending_.size();
    // A last line without a line end is still returned. The call after it finds the buffer empty
    // and returns no value, which tells the end from an empty line.
    if (eof_) {
      if (pending_.empty()) return std::optional<std::string>();
      std::string line = std::move(pending_);
      pending_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    std::string chunk = TRY(Read(16 * 1024));
    // The end is only noted here; the next turn of the loop hands out what is still buffered.
    if (chunk.empty()) {
      eof_ = true;
    } else {
      pending_ += chunk;
    }
  }
}

namespace {

// A body held in memory, with pos_ marking how much was read. Bytes already read stay in data_,
// which is what lets Unread step back.
class MemoryBody final : public Body {
 public:
  explicit MemoryBody(std::string s) : data_(std::move(s)) {}
  Result<std::string> Read(size_t max) override {
    if (closed_) return ErrBodyReadAfterClose;
    size_t n = std::min(max, data_.size() - pos_);
    std::string out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  void Close() override { closed_ = true; }

 protected:
  std::optional<std::string> TakeRest() override {
    // Giving nothing sends ReadAll on to Read, which reports the closed body as an error.
    if (closed_) return std::nullopt;
    std::string out = std::move(data_);
    out.erase(0, pos_);
    // Emptying both leaves a consistent body: a later Read finds nothing left and returns the
    // empty string that means the end.
    data_.clear();
    pos_ = 0;
    return out;
  }
  bool Unread(size_t n) override {
    // Only bytes already handed out can be put back; after TakeRest pos_ is 0, so any n above 0 is
    // refused.
    if (closed_ || n > pos_) return false;
    pos_ -= n;
    return true;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Body> StringBody(std::string s) {
  return std::make_unique<MemoryBody>(std::move(s));
}

Result<Request> NewRequest(const Context& ctx, std::string method, std::string_view url,
                           std::optional<std::string> body) {
  Request req;
  req.method = method.empty() ? "GET" : std::move(method);
  req.url = TRY(ParseURL(url));
  // An empty body counts as none. A real one is shared and constant, so copying the request for
  // each hop does not copy its bytes.
  if (body && !body->empty()) req.body = std::make_shared<const std::string>(std::move(*body));
  req.ctx = ctx;
  return req;
}

// ---- texts and checks

std::string_view StatusText(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    // A code outside the table gives an empty text, not an error, so callers must cope with that.
    default:
      return "";
  }
}

// Keeps the first character and lowers the rest: "DELETE" becomes "Delete". An empty method reads
// as GET.
std::string MethodOp(std::string_view method) {
  if (method.empty()) return "Get";
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) {
    // tolower is undefined for negative values other than EOF, which a plain char may hold; hence
    // the cast.
    op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  }
  return op;
}

namespace {

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ValidToken(std::string_view s) {
  // all_of is true for an empty range, so emptiness is tested on its own.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return IsTokenChar(c); });
}

Error Invalid(std::string text) {
  return Error::WithPayload(std::move(text),
                            TransportError{TransportFailure::kInvalidRequest, "", false, false});
}

}  // namespace

Status ValidateHeader(std::string_view name, std::string_view value) {
  if (!ValidToken(name)) return Invalid("net/http: invalid header field name " + Quote(name));
  // Unsigned matters: bytes from 0x80 up, such as UTF-8 text, pass, while a signed char would make
  // them negative and fail the test below 0x20.
  for (unsigned char c : value) {
    // Control bytes but the tab end a header line or hide one: refused.
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      // The value is not quoted: it may be a credential.
      return Invalid("net/http: invalid header field value for " + Quote(name));
    }
  }
  return lib::base::Ok();
}

// ---- Client

std::string PortOrDefault(const URL& u) {
  std::string port = u.Port();
  if (!port.empty()) return port;
  return u.scheme == "https" ? "443" : u.scheme == "http" ? "80" : "";
}

bool SameOrigin(const URL& a, const URL& b) {
  return !a.scheme.empty() && EqualFold(a.scheme, b.scheme) &&
         EqualFold(a.Hostname(), b.Hostname()) && PortOrDefault(a) == PortOrDefault(b);
}

namespace {

// The URL without its user information, for error texts and Referer.
std::string StripPassword(const URL& u) {
  return u.Redacted();
}

// Another origin is told nothing of where the request came from: the URL
// and its query (a cursor the service chose may hold anything) stay with it.
std::string RefererFor(const URL& last, const URL& next, const std::string& explicitRef) {
  // This comes first so that even a Referer set by the caller is withheld from another origin.
  if (!SameOrigin(last, next)) return "";
  if (!explicitRef.empty()) return explicitRef;
  URL r = last;
  // User information and the fragment are cut from the copy, both forms of the fragment included;
  // path and query stay.
  r.hasUser = r.hasPassword = false;
  r.username.clear();
  r.password.clear();
  r.fragment.clear();
  r.rawFragment.clear();
  return r.String();
}

Error URLErr(const std::string& method, const std::string& url, const Error& cause) {
  URLError payload{MethodOp(method), url};
  std::string text = payload.op + " " + Quote(payload.url) + ": " + cause.Text();
  return Error::WithPayload(std::move(text), std::move(payload), {cause});
}

// Only the address serves as the context key, so the value does not matter.
const char kBodySinkKey = 0;

std::shared_ptr<BodySink> BodySinkOf(const Context& ctx) {
  const std::any* v = ctx.Value(&kBodySinkKey);
  if (!v) return nullptr;
  // The pointer form of any_cast gives null on a type mismatch instead of throwing.
  const auto* sink = std::any_cast<std::shared_ptr<BodySink>>(v);
  return sink ? *sink : nullptr;
}

// Hands the body to a sink at the first read, a piece at a time; the reader
// sees an empty body.
class SinkBody final : public Body {
 public:
  SinkBody(std::unique_ptr<Body> inner, std::shared_ptr<BodySink> sink)
      : inner_(std::move(inner)), sink_(std::move(sink)) {}
  // The size asked for is ignored: the first read pours the whole body, and the empty string then
  // reports its end.
  Result<std::string> Read(size_t) override {
    TRY(Drain());
    return std::string();
  }
  void Close() override { inner_->Close(); }

 protected:
  Result<size_t> ReadAppend(std::string&, size_t) override {
    TRY(Drain());
    return size_t{0};
  }

 private:
  lib::base::Status Drain() {
    // Later reads repeat the first outcome, so a failed pour is reported again and not mistaken
    // for an empty body.
    if (drained_) return failure_ ? lib::base::Status(failure_) : lib::base::Ok();
    drained_ = true;
    if (lib::base::Status s = Pour(); !s.ok()) {
      failure_ = s.error();
      return failure_;
    }
    return lib::base::Ok();
  }
  lib::base::Status Pour() {
    if (std::optional<size_t> hint = inner_->SizeHint(); hint && *hint > sink_->limit) {
      return BodyTooLargeError(sink_->limit);
    }
    std::string piece;
    for (;;) {
      piece.clear();
      size_t n = TRY(ReadAppendOf(*inner_, piece, size_t{256} << 10));
      if (n == 0) return lib::base::Ok();
      // Checked before the write, so a piece that would cross the limit is not passed on. The
      // count lives in the sink and therefore carries over between bodies that share it.
      if (sink_->written + n > sink_->limit) return BodyTooLargeError(sink_->limit);
      TRY(sink_->write(piece));
      sink_->written += n;
    }
  }

  std::unique_ptr<Body> inner_;
  std::shared_ptr<BodySink> sink_;
  bool drained_ = false;
  Error failure_;
};

// Ends the client's time-out with the body, and words a read cut off by it.
class TimeoutBody final : public Body {
 public:
  TimeoutBody(std::unique_ptr<Body> inner, Context ctx, lib::base::CancelFunc cancel)
      : inner_(std::move(inner)), ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}
  // Covers a body dropped before its end; after End the function is already empty.
  ~TimeoutBody() override {
    if (cancel_) cancel_();
  }
  Result<std::string> Read(size_t max) override {
    auto r = inner_->Read(max);
    if (!r.ok()) return Worded(r.error());
    if (r->empty()) End();
    return r;
  }
  std::optional<size_t> SizeHint() const override { return inner_->SizeHint(); }
  void Close() override {
    inner_->Close();
    End();
  }

 protected:
  // The inner body's own buffers are read straight, not through a chunk.
  std::optional<std::string> TakeRest() override {
    std::optional<std::string> rest = TakeRestOf(*inner_);
    if (rest) End();
    return rest;
  }
  Result<size_t> ReadAppend(std::string& out, size_t max) override {
    auto n = ReadAppendOf(*inner_, out, max);
    if (!n.ok()) return Worded(n.error());
    if (*n == 0) End();
    return n;
  }

 private:
  // If the context has not ended, the error passes unchanged. Otherwise the text names the
  // context's reason, and the original error stays among the causes.
  Error Worded(const Error& err) const {
    Error ended = ctx_.Err();
    if (!ended) return err;
    std::vector<Error> causes{err};
    if (!lib::base::Is(err, ended)) causes.push_back(ended);
    return Error::Wrap(
        ended.Text() + " (Client.Timeout or context cancellation while reading body)",
        std::move(causes));
  }
  // May be called repeatedly: clearing the function makes further calls do nothing.
  void End() {
    if (cancel_) {
      cancel_();
      cancel_ = nullptr;
    }
  }

  std::unique_ptr<Body> inner_;
  Context ctx_;
  lib::base::CancelFunc cancel_;
};

void Drain(Response& resp) {
  // A little of a small body is read so that its connection can be reused.
  if (resp.contentLength == -1 || resp.contentLength <= 2048) (void)resp.body->Read(2048);
  // A body announced as longer than 2048 bytes is closed unread; for the others a failed read does
  // not matter.
  resp.body->Close();
}

}  // namespace

Result<Response> Client::Do(Request& req) const {
  std::shared_ptr<RoundTripper> rt = transport ? transport : DefaultTransport();
  const std::string firstMethod = req.method.empty() ? "GET" : req.method;

  Context callCtx = req.ctx;
  lib::base::CancelFunc cancel;
  // One deadline covers all hops and the reading of the final body, since each send uses callCtx.
  // With no time-out, cancel stays empty and callCtx is the caller's context.
  if (timeout.count() > 0) std::tie(callCtx, cancel) = lib::base::WithTimeout(req.ctx, timeout);
  auto release = [&] {
    if (cancel) cancel();
  };
  // Whether this client's own time-out ended the call (not the caller's context).
  auto timedOut = [&] {
    return cancel && lib::base::Is(callCtx.Err(), lib::base::ErrDeadlineExceeded) &&
           !req.ctx.Done();
  };

  std::vector<Request> reqs;
  reqs.reserve(2);
  reqs.push_back(req);
  reqs.back().method = firstMethod;
  // Once set it stays set: after going from A to B and back to A, the credentials are still left
  // out.
  bool stripSensitive = false;

  for (;;) {
    Request& cur = reqs.back();
    // The Authorization made from the URL goes into this copy only, so it does not enter the chain
    // from which later hops are built. A header set by the caller wins over the URL's user
    // information.
    Request send = cur;
    send.ctx = callCtx;
    if (send.url.hasUser && !send.header.Has("Authorization")) {
      send.header.Set("Authorization", "Basic " + lib::base::Base64Encode(send.url.username + ":" +
                                                                          send.url.password));
    }
    auto sent = rt->RoundTrip(send);
    if (!sent.ok()) {
      Error e = sent.error();
      if (timedOut()) {
        std::vector<Error> causes{e};
        if (!lib::base::Is(e, lib::base::ErrDeadlineExceeded)) {
          causes.push_back(lib::base::ErrDeadlineExceeded);
        }
        e = Error::Wrap(e.Text() + " (Client.Timeout exceeded while awaiting headers)",
                        std::move(causes));
      }
      release();
      // The error names the method the caller used, even if a redirect changed it, but the URL of
      // the hop that failed.
      return URLErr(firstMethod, StripPassword(cur.url), e);
    }
    Response resp = std::move(*sent);
    if (!resp.body) resp.body = StringBody("");
    resp.url = cur.url;

    std::string method;
    bool includeBody = false;
    // A POST answered with 302 becomes a GET without a body, while HEAD stays HEAD; 307 and 308
    // repeat method and body. For other codes method stays empty, which marks the answer as final.
    switch (resp.statusCode) {
      case 301:
      case 302:
      case 303:
        method = (cur.method == "GET" || cur.method == "HEAD") ? cur.method : "GET";
        break;
      case 307:
      case 308:
        method = cur.method;
        includeBody = true;
        break;
      default:
        break;
    }
    std::string loc = method.empty() ? "" : resp.header.Get("Location");
    if (loc.empty()) {
      // The timer is handed to the body, not released, because the deadline also limits reading
      // it.
      if (cancel) resp.body = std::make_unique<TimeoutBody>(std::move(resp.body), callCtx, cancel);
      // The sink gets successful answers only, so an error answer's body stays readable. It wraps
      // the TimeoutBody, so a read cut off by the deadline keeps that wording.
      if (resp.statusCode < 300) {
        if (std::shared_ptr<BodySink> sink = BodySinkOf(req.ctx)) {
          resp.body = std::make_unique<SinkBody>(std::move(resp.body), std::move(sink));
        }
      }
      return resp;
    }

    // Location may be relative and is resolved against the current hop's URL, not the first one.
    auto next = cur.url.Parse(loc);
    if (!next.ok()) {
      Drain(resp);
      release();
      return URLErr(
          firstMethod, StripPassword(cur.url),
          Error::Wrap("failed to parse Location header " + Quote(loc) + ": " + next.error().Text(),
                      {next.error()}));
    }

    const Request& first = reqs.front();
    Request hop;
    hop.method = method;
    hop.url = *next;
    hop.ctx = first.ctx;
    if (includeBody) hop.body = first.body;
    // The comparison is with the first request, whose headers are being copied, not with the
    // previous hop.
    if (!stripSensitive && !SameOrigin(first.url, hop.url)) stripSensitive = true;
    for (const auto& [k, v] : first.header.Fields()) {
      if (stripSensitive && (EqualFold(k, "Authorization") || EqualFold(k, "Www-Authenticate") ||
                             EqualFold(k, "Cookie") || EqualFold(k, "Cookie2") ||
                             EqualFold(k, "Proxy-Authorization"))) {
        continue;
      }
      // These describe a body that this hop does not carry.
      if (!includeBody && (EqualFold(k, "Content-Type") || EqualFold(k, "Content-Length"))) {
        continue;
      }
      hop.header.Add(k, v);
    }
    if (std::string ref = RefererFor(cur.url, hop.url, hop.header.Get("Referer")); !ref.empty()) {
      hop.header.Set("Referer", ref);
    } else {
      hop.header.Del("Referer");
    }

    Error stop;
    // Tested ahead of checkRedirect, so a caller's rule cannot allow the step down to plain http.
    if (cur.url.scheme == "https" && hop.url.scheme == "http") {
      stop = Error::New("refusing to follow a redirect from https to http");
    } else {
      std::vector<const Request*> via;
      // The pointers refer into reqs and hold only until it grows, so checkRedirect must not keep
      // them.
      for (const Request& r : reqs) via.push_back(&r);
      if (checkRedirect) {
        stop = checkRedirect(hop, via);
      } else if (via.size() >= 10) {
        // The chain counts the first request, so at most ten requests are sent under this rule.
        stop = Error::New("stopped after 10 redirects");
      }
    }
    // Must come before Drain, which would close the body the caller is about to read.
    if (stop && lib::base::Is(stop, ErrUseLastResponse)) {
      if (cancel) resp.body = std::make_unique<TimeoutBody>(std::move(resp.body), callCtx, cancel);
      return resp;
    }
    Drain(resp);
    if (stop) {
      release();
      // Here the URL is the refused target, not the page that redirected to it.
      return URLErr(firstMethod, StripPassword(hop.url), stop);
    }
    // Growing the vector may move its elements, so cur is not used past this point and is taken
    // anew at the top of the loop.
    reqs.push_back(std::move(hop));
  }
}

Context WithBodySink(const Context& ctx, std::shared_ptr<BodySink> sink) {
  // Stored as a shared_ptr to BodySink, the exact type BodySinkOf casts to; another type would be
  // read back as no sink.
  return lib::base::WithValue(ctx, &kBodySinkKey, std::move(sink));
}

}  // namespace lib::net

// The transport stack: time-out, retry, bearer and TLS over libcurl.

#include "internal/corvane/transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "internal/corvane/errors.h"
#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/base/text.h"
#include "lib/base/time.h"
#include "lib/sys/fs.h"

namespace corvane {

using lib::base::Context;
using lib::base::Duration;
using lib::base::Error;
using lib::base::Result;

using lib::base::As;
using lib::base::Is;
using lib::net::Request;
using lib::net::Response;
using lib::net::RoundTripper;
using lib::net::TransportError;
using lib::net::TransportFailure;

namespace {

// The key of the context value that marks a request safe to repeat.
const char safeToRepeatKey = 0;
// Marks a request that must go out once. Both keys hold 0 and are told apart by their addresses,
// which is what the context lookup uses.
const char sendOnceKey = 0;

// Guards the pointer below, which is null while the default transport is in use.
std::mutex g_tlsMu;
std::shared_ptr<RoundTripper> g_tlsTransport;

bool HasBody(const Request& req) {
  return req.body && !req.body->empty();
}

// An answer body whose first byte was already read.
class peekedBody final : public lib::net::Body {
 public:
  peekedBody(std::string first, std::unique_ptr<lib::net::Body> rest)
      : first_(std::move(first)), rest_(std::move(rest)) {}
  Result<std::string> Read(size_t max) override {
    if (!first_.empty()) {
      std::string out = std::move(first_);
      // A moved-from string has no guaranteed content, and an empty first_ is the sign that the
      // peeked part has been handed out.
      first_.clear();
      return out;
    }
    return rest_->Read(max);
  }
  void Close() override { rest_->Close(); }
  // The announced size is the whole body's, the peeked byte included.
  std::optional<size_t> SizeHint() const override { return rest_->SizeHint(); }

 protected:
  std::optional<std::string> TakeRest() override {
    // The peeked bytes are most often still in the inner body's buffer.
    if (!first_.empty() && UnreadOf(*rest_, first_.size())) first_.clear();
    // If the inner body took the peeked bytes back, it now returns them itself and first_ is
    // empty. Otherwise they are put in front here. When the inner body gives nothing, first_ stays
    // as it is for a later Read.
    std::optional<std::string> rest = TakeRestOf(*rest_);
    if (rest && !first_.empty()) {
      rest->insert(0, first_);
      first_.clear();
    }
    return rest;
  }
  // The first call appends just the peeked bytes, even if more are waiting; later calls go
  // straight to the inner body.
  Result<size_t> ReadAppend(std::string& out, size_t max) override {
    if (first_.empty()) return ReadAppendOf(*rest_, out, max);
    out += first_;
    size_t n = first_.size();
    first_.clear();
    return n;
  }

 private:
  std::string first_;
  std::unique_ptr<lib::net::Body> rest_;
};

// A GET answered 200 must have a body; one answered 204 has none, which for
// a read is no data either (a list so answered is not an empty list).
Result<Response> refuseEmptyRead(const Request& req, Response resp) {
  // Other methods and statuses pass untouched, so an error answer without a body keeps its status.
  if (req.method != "GET" || (resp.statusCode != 200 && resp.statusCode != 204)) return resp;
  // One byte is enough to tell an empty body from a full one without holding the answer in memory.
  // This runs beneath the retry transport, so a failure here is judged by the retry rules like any
  // other.
  auto first = resp.body->Read(1);
  if (!first.ok()) {
    resp.body->Close();
    return first.error();
  }
  if (first->empty()) {
    resp.body->Close();
    return lib::base::Errorf("%w: %s answered %s with an empty body", ErrEmptyResponse,
                             req.url.path, resp.status);
  }
  resp.body = std::make_unique<peekedBody>(std::move(*first), std::move(resp.body));
  return resp;
}

}  // namespace

// ---- bearer

bearerTransport::bearerTransport(std::shared_ptr<RoundTripper> base, std::string apiKey,
                                 std::vector<lib::net::URL> origins)
    : base(std::move(base)), apiKey(std::move(apiKey)), origins(std::move(origins)) {}

Result<Response> bearerTransport::RoundTrip(Request& req) {
  // The key goes only to origins on the list; a request to any other host is sent without it.
  if (!apiKey.empty() && std::any_of(origins.begin(), origins.end(), [&](const lib::net::URL& o) {
        return lib::net::SameOrigin(o, req.url);
      })) {
    req.header.Set("Authorization", "Bearer " + apiKey);
  }
  Response resp = TRY(base->RoundTrip(req));
  return refuseEmptyRead(req, std::move(resp));
}

std::shared_ptr<bearerTransport> newBearerTransport(
    std::shared_ptr<RoundTripper> base, std::string apiKey, std::string_view serviceURL,
    const std::vector<std::string>& moreServiceURLs) {
  std::vector<lib::net::URL> origins;
  auto add = [&](std::string_view u) {
    // An address that does not parse or has no host is dropped without an error, and requests to
    // it will carry no key.
    if (auto parsed = lib::net::ParseURL(u); parsed.ok() && !parsed->host.empty()) {
      origins.push_back(*parsed);
    }
  };
  add(serviceURL);
  for (const std::string& u : moreServiceURLs) add(u);
  return std::make_shared<bearerTransport>(std::move(base), std::move(apiKey), std::move(origins));
}

// ---- retry rules

Context safeToRepeat(const Context& ctx) {
  return lib::base::WithValue(ctx, &safeToRepeatKey, true);
}

namespace {
// The pointer form of any_cast gives null for another type, so a missing value, a wrong type and
// false all count as unmarked.
bool marked(const Context& ctx, const char* key) {
  const std::any* v = ctx.Value(key);
  const bool* b = v ? std::any_cast<bool>(v) : nullptr;
  return b && *b;
}
}  // namespace

bool markedSafeToRepeat(const Context& ctx) {
  return marked(ctx, &safeToRepeatKey);
}

// Outranks the mark for repeatable requests: with both set, RoundTrip still returns the first
// outcome.
Context SendOnce(const Context& ctx) {
  return lib::base::WithValue(ctx, &sendOnceKey, true);
}

bool markedSendOnce(const Context& ctx) {
  return marked(ctx, &sendOnceKey);
}

// Every body this program builds is held in memory, so it can always be
// obtained anew.
bool rewindable(const Request&) {
  return true;
}

bool retriableRequest(const Request& req) {
  // A GET or HEAD that carries a body does not pass here and needs the mark, as a POST does.
  if ((req.method == "GET" || req.method == "HEAD") && !HasBody(req)) return true;
  return markedSafeToRepeat(req.ctx) && rewindable(req);
}

// Too many requests and the three gateway answers. A plain 500 is not repeated.
bool retriableStatus(int status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

bool permanentTransportError(const Error& err) {
  if (isCertificateError(err)) return true;
  const TransportError* te = As<TransportError>(err);
  // An error that is neither about a certificate nor a transport failure of a known kind counts as
  // passing and may be retried.
  if (!te) return false;
  switch (te->kind) {
    case TransportFailure::kHostNotFound:
    case TransportFailure::kNotTLS:
    case TransportFailure::kMalformedAddress:
    case TransportFailure::kHTTPResponseToHTTPS:
    // The same server frames the same answer the same way again.
    case TransportFailure::kFraming:
      return true;
    default:
      return false;
  }
}

bool retriableError(const Request& req, const Error& err) {
  // Once the context has ended, another attempt could not succeed either.
  if (req.ctx.Done()) return false;
  return !permanentTransportError(err);
}

// Searches the error and its causes for a failure to connect. No connection means no part of the
// request left, so even a POST without the mark can be tried again.
bool neverSent(const Error& err) {
  std::vector<const Error*> stack{&err};
  while (!stack.empty()) {
    const Error* e = stack.back();
    stack.pop_back();
    if (const auto* te = e->Payload<TransportError>(); te && te->op == "dial") return true;
    for (const Error& c : e->Causes()) stack.push_back(&c);
  }
  return false;
}

Duration retryAfter(const Response& resp) {
  // Whole seconds only: a date or a fraction gives no hint.
  auto n = lib::base::Atoi(lib::base::TrimSpace(resp.header.Get("Retry-After")));
  if (!n.ok() || *n <= 0) return Duration(0);
  // The limit is applied before the number becomes a duration, so a huge value cannot overflow.
  // "5" gives 5 seconds; "30" and above give kMaxRetryWait.
  if (*n >= 30) return kMaxRetryWait;
  return std::chrono::seconds(*n);
}

Result<Request> resend(const Request& req) {
  if (!HasBody(req)) return req;
  if (!rewindable(req)) return Error::New("the request body cannot be rewound");
  Request copy = req;  // the same bytes, bound to the same context
  return copy;
}

// Sends once, then repeats while the outcome allows it. A busy answer is repeated only for a
// repeatable request; a failed send also when the request never left.
Result<Response> retryTransport::RoundTrip(Request& req) {
  const bool repeatable = retriableRequest(req);
  Result<Response> outcome = base->RoundTrip(req);
  // `attempts` includes the first send: 3 allows two repeats, and 1 or less allows none.
  if (attempts <= 1 || markedSendOnce(req.ctx)) return outcome;
  if (!repeatable && HasBody(req) && !rewindable(req)) return outcome;

  // Doubles after each sleep. A delay of 1 ms with 3 attempts waits 1 ms, then 2 ms; a Retry-After
  // of 5 makes the first wait 5 s and the next 10 s, within the cap.
  Duration wait = delay;
  for (int attempt = 2; attempt <= attempts; ++attempt) {
    if (outcome.ok()) {
      if (!repeatable || !retriableStatus(outcome->statusCode)) return outcome;
      // Read a little so the connection can be reused, then let it go.
      size_t drained = 0;
      // Bounded, so a long error body cannot hold up the retry.
      while (drained < kRetryDrainBytes) {
        auto chunk = outcome->body->Read(kRetryDrainBytes - drained);
        if (!chunk.ok() || chunk->empty()) break;
        drained += chunk->size();
      }
      Duration hint = retryAfter(*outcome);
      outcome->body->Close();
      // The hint can lengthen the wait but not shorten it.
      if (hint > wait) wait = hint;
    } else {
      Error err = outcome.error();
      if (!retriableError(req, err)) return err;
      if (!repeatable && !neverSent(err)) return err;
    }
    wait = std::min(wait, kMaxRetryWait);
    // The sleep fails when the context ends. The caller then gets the sleep's error as text and
    // cause, with the last real failure kept in RetryCutShort so that it can still be reported.
    if (auto slept = lib::base::GetClock().Sleep(req.ctx, wait); !slept.ok()) {
      Error last = outcome.ok() ? lib::base::Errorf("the service answered %s", outcome->status)
                                : outcome.error();
      return Error::WithPayload(slept.error().Text(), RetryCutShort{std::move(last)},
                                {slept.error()});
    }
    wait *= 2;

    auto again = resend(req);
    if (!again.ok()) return outcome.ok() ? again.error() : outcome.error();
    outcome = base->RoundTrip(*again);
  }
  // After the last attempt a busy answer is returned as an answer, not as an error, with its body
  // still unread by this loop.
  return outcome;
}

// ---- TLS

Result<std::optional<lib::net::CertPool>> certPool(const std::string& path) {
  // No path is no error: the empty optional means that no pool of our own is set.
  if (path.empty()) return std::optional<lib::net::CertPool>();
  // A bundle is no bigger than this; a FIFO or a device is not one.
  constexpr size_t kMaxBundleBytes = size_t{10} << 20;
  auto pem = lib::sys::ReadRegularFile(path, kMaxBundleBytes);
  if (!pem.ok()) return lib::base::Errorf("cannot read CA certificate %q: %w", path, pem.error());
  // Starts from the system's certificates, so the bundle adds to them and does not replace them.
  lib::net::CertPool pool = lib::net::CertPool::System();
  if (!pool.AppendCertsFromPEM(*pem)) {
    return lib::base::Errorf("no PEM certificates found in %q", path);
  }
  return std::optional<lib::net::CertPool>(std::move(pool));
}

std::shared_ptr<RoundTripper> cloneTransport(const std::optional<lib::net::CertPool>& pool,
                                             bool verify) {
  lib::net::TransportOptions options;
  // The default transport's options are copied into a new transport, which leaves the shared
  // default as it was.
  if (auto def = std::dynamic_pointer_cast<lib::net::CurlTransport>(lib::net::DefaultTransport())) {
    options = def->Options();
  }
  options.tls.rootCAs = pool;
  options.tls.insecureSkipVerify = !verify;
  options.forceAttemptHTTP2 = true;
  return lib::net::NewTransport(std::move(options));
}

lib::base::Status ConfigureTLS(const std::string& caFile, bool verify) {
  {
    // Dropped before anything can fail: if the bundle cannot be read, the default transport is in
    // force and not the earlier setting.
    std::lock_guard<std::mutex> lock(g_tlsMu);
    g_tlsTransport.reset();
  }
  if (caFile.empty() && verify) return lib::base::Ok();
  std::optional<lib::net::CertPool> pool = TRY(certPool(caFile));
  // The file is read and the transport built outside the lock, so other threads calling
  // Transport() do not wait for the disk.
  auto t = cloneTransport(pool, verify);
  std::lock_guard<std::mutex> lock(g_tlsMu);
  g_tlsTransport = std::move(t);
  return lib::base::Ok();
}

// Callers share ownership, so a later ConfigureTLS does not pull the transport from under a
// running client. A client already built keeps the one it got, so TLS has to be configured first.
std::shared_ptr<RoundTripper> Transport() {
  {
    std::lock_guard<std::mutex> lock(g_tlsMu);
    if (g_tlsTransport) return g_tlsTransport;
  }
  return lib::net::DefaultTransport();
}

std::shared_ptr<lib::net::Client> NewHTTPClient(const HTTPClientSettings& s) {
  // Retry wraps bearer, which wraps the TLS transport. Each attempt therefore passes through the
  // key and empty-body checks again.
  auto bearer = newBearerTransport(Transport(), s.apiKey, s.serviceURL, s.moreServiceURLs);
  auto retry = std::make_shared<retryTransport>(std::move(bearer), s.attempts, s.delay);
  return std::make_shared<lib::net::Client>(lib::net::Client{std::move(retry), s.timeout, nullptr});
}

}  // namespace corvane

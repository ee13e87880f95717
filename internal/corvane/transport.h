#pragma once

// The transport stack of both facade clients, from the outside in:
//
//   lib::net::Client (time-out over the whole call, redirects)
//     -> retryTransport   sends a request again after a passing failure
//       -> bearerTransport adds the API key, refuses an empty answer to a read
//         -> Transport()   the shared TLS transport, or the default one
//
//   corvane::HTTPClientSettings s;
//   s.serviceURL = cfg.StrellURL;
//   s.moreServiceURLs = {cfg.UserMgmtURL};  // other services it calls with the key
//   s.apiKey = cfg.APIKey;
//   s.timeout = cfg.Timeout;
//   s.attempts = cfg.RetryAttempts;
//   s.delay = cfg.RetryDelay;
//   std::shared_ptr<lib::net::Client> client = corvane::NewHTTPClient(s);
//
// Waits between attempts go through lib::base::GetClock(), so tests replace them.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/net/http.h"
#include "lib/net/transport.h"

namespace corvane {

// The longest wait between two attempts, and the most of a retried answer's
// body that is read before it is closed.
inline constexpr lib::base::Duration kMaxRetryWait = std::chrono::seconds(30);
inline constexpr size_t kRetryDrainBytes = 65536;

// Carried by the context's error when the request ended during a wait for
// a retry: what the attempt before the wait met, so that a caller that
// gives up at that point can say what failed (As<RetryCutShort>).
struct RetryCutShort {
  lib::base::Error last;
};

// Adds "Authorization: Bearer <key>" to every request for the service's own
// scheme, host and port, and turns an empty body of a GET answered 200 (and a
// GET answered 204, which has none) into an error that unwraps to
// ErrEmptyResponse. A request for any other origin
// (a redirect elsewhere, a downgrade to http) never carries the key.
class bearerTransport final : public lib::net::RoundTripper {
 public:
  bearerTransport(std::shared_ptr<lib::net::RoundTripper> base, std::string apiKey,
                  std::vector<lib::net::URL> origins);
  lib::base::Result<lib::net::Response> RoundTrip(lib::net::Request& req) override;

  std::shared_ptr<lib::net::RoundTripper> base;
  std::string apiKey;                  // empty: no key
  std::vector<lib::net::URL> origins;  // where the key may go
};

// `serviceURL` is the URL of the service the key belongs to, and
// `moreServiceURLs` those of other services of the same deployment that the
// same client calls (the user-management service of the code-project
// client); the key is sent only to their origins (none for a URL that does
// not parse).
std::shared_ptr<bearerTransport> newBearerTransport(
    std::shared_ptr<lib::net::RoundTripper> base, std::string apiKey, std::string_view serviceURL,
    const std::vector<std::string>& moreServiceURLs = {});

// Sends a repeatable request again when it was answered 429, 502, 503 or 504
// or failed in passing, and any request whose connection was never opened;
// waits start at `delay`, double, yield to a longer Retry-After and stop at
// 30 seconds.
class retryTransport final : public lib::net::RoundTripper {
 public:
  retryTransport(std::shared_ptr<lib::net::RoundTripper> base, int attempts,
                 lib::base::Duration delay)
      : base(std::move(base)), attempts(attempts), delay(delay) {}
  lib::base::Result<lib::net::Response> RoundTrip(lib::net::Request& req) override;

  std::shared_ptr<lib::net::RoundTripper> base;
  int attempts;               // the most sends of one request, the first included
  lib::base::Duration delay;  // the wait before the first resend
};

// A context under which requests may be sent twice although their method is
// not GET or HEAD (the facade marks the operations that are safe).
lib::base::Context safeToRepeat(const lib::base::Context& ctx);
bool markedSafeToRepeat(const lib::base::Context& ctx);
// A context under which a request is sent once: a failure, a busy answer
// included, is returned at once rather than waited out.
lib::base::Context SendOnce(const lib::base::Context& ctx);
bool markedSendOnce(const lib::base::Context& ctx);

// Installs (or clears) the shared TLS transport: the CA file's certificates
// added to the system's roots, and certificate verification on or off.
// Errors: "cannot read CA certificate %q: %w", "no PEM certificates found in %q".
lib::base::Status ConfigureTLS(const std::string& caFile, bool verify);
// The transport to build on: the shared TLS transport, else the default one.
std::shared_ptr<lib::net::RoundTripper> Transport();

// The HTTP client of a facade client: the whole stack over Transport().
struct HTTPClientSettings {
  std::string serviceURL;
  std::string apiKey;
  std::vector<std::string> moreServiceURLs;  // other services the client calls with the key
  lib::base::Duration timeout{0};            // 0: none
  int attempts = 3;
  lib::base::Duration delay = std::chrono::seconds(1);
};
std::shared_ptr<lib::net::Client> NewHTTPClient(const HTTPClientSettings& s);

// The rules, exposed for the polling and their tests.
bool retriableRequest(const lib::net::Request& req);
bool rewindable(const lib::net::Request& req);
bool retriableStatus(int status);
bool retriableError(const lib::net::Request& req, const lib::base::Error& err);
bool permanentTransportError(const lib::base::Error& err);
bool neverSent(const lib::base::Error& err);
lib::base::Duration retryAfter(const lib::net::Response& resp);
lib::base::Result<lib::net::Request> resend(const lib::net::Request& req);
// The trusted roots for a CA file: none for an empty path (the system's roots).
lib::base::Result<std::optional<lib::net::CertPool>> certPool(const std::string& path);
std::shared_ptr<lib::net::RoundTripper> cloneTransport(
    const std::optional<lib::net::CertPool>& pool, bool verify);

}  // namespace corvane

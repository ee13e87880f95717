#pragma once

// The base transport over libcurl.
//
// libcurl is opened at the first request (curl_loader.h); when it cannot be,
// every request fails with "libcurl could not be loaded: ..." and its reason.
//
// Each transport keeps a small pool of curl handles; one request at a time
// uses one handle, so sequential requests reuse one handle and its
// connections (keep-alive), and concurrent ones take another. The request's
// context cancels or times out a transfer at once, also while its body is
// read. Bodies stream: Read returns what has arrived.
//
// TLS trusts the system's roots, or a CertPool (system roots plus the
// certificates of a PEM file); verification can be switched off; HTTP/2 is
// offered over TLS. Proxies come from HTTPS_PROXY, HTTP_PROXY and NO_PROXY
// (either letter case) as Go reads them; loopback addresses never use one.
// A path is sent as built (no dot-segment squashing), except that a segment
// that is exactly "." or ".." is sent percent-encoded, so that no request
// reaches another route. Header names and values with control bytes are
// refused before anything is sent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/net/http.h"

namespace lib::net {

// A set of trusted root certificates (Go's x509.CertPool).
class CertPool {
 public:
  // The system's roots (an empty set when they cannot be loaded).
  static CertPool System();
  // No roots at all.
  static CertPool Empty();

  // Adds every CERTIFICATE block of the PEM text; whether any was added.
  // Blocks of other types and certificates that do not parse are skipped.
  bool AppendCertsFromPEM(std::string_view pem);
  // The number of certificates added from PEM texts.
  size_t Added() const;
  bool UsesSystemRoots() const { return system_; }

  struct Certs;  // the parsed certificates, shared by copies

 private:
  bool system_ = false;
  std::shared_ptr<Certs> certs_;
  friend class CurlTransport;
};

struct TLSConfig {
  std::optional<CertPool> rootCAs;  // nullopt: the system's roots
  bool insecureSkipVerify = false;
};

struct TransportOptions {
  TLSConfig tls;
  bool forceAttemptHTTP2 = true;
  lib::base::Duration dialTimeout = std::chrono::seconds(30);
  // The proxy for a request URL; nullopt for a direct connection. Unset:
  // ProxyFromEnvironment, read once when the transport is made.
  std::function<lib::base::Result<std::optional<URL>>(const URL&)> proxy;
  // Idle curl handles kept for reuse.
  size_t maxIdleHandles = 4;
};

// The proxy for a request as Go's http.ProxyFromEnvironment chooses it, from
// the environment as it is at the call.
lib::base::Result<std::optional<URL>> ProxyFromEnvironment(const URL& requestURL);

class CurlTransport final : public RoundTripper {
 public:
  explicit CurlTransport(TransportOptions options);
  ~CurlTransport() override;

  lib::base::Result<Response> RoundTrip(Request& req) override;
  const TransportOptions& Options() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

std::shared_ptr<CurlTransport> NewTransport(TransportOptions options);

// The request target written for a URL: its escaped path (a "." or ".."
// segment percent-encoded) and query.
std::string RequestTarget(const URL& u);

// How many times in this process a transfer has been driven by libcurl's
// timer rather than by its sockets (for tests of the wait).
uint64_t CurlTimerDrivesForTest();

}  // namespace lib::net

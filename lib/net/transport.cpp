// The pooled libcurl transport and the process-wide default transport.

#include "lib/net/transport.h"
#include "lib/net/curl_loader.h"  // first: it sets how curl.h is read

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "lib/base/strconv.h"
#include "lib/base/text.h"
#include "lib/base/wake.h"
#include "lib/net/answer_head.h"
#include "lib/net/pem.h"

namespace lib::net {

using lib::base::Context;
using lib::base::Error;
using lib::base::Ok;
using lib::base::Result;
using lib::base::Status;

using lib::base::EqualFold;
using lib::base::Quote;

// ---- CertPool

struct CertPool::Certs {
  std::vector<X509*> list;
  Certs() = default;
  Certs(const Certs& o) : list(o.list) {
    for (X509* c : list) Curl().X509_up_ref(c);
  }
  Certs& operator=(const Certs&) = delete;
  ~Certs() {
    for (X509* c : list) Curl().X509_free(c);
  }
};

CertPool CertPool::System() {
  CertPool p;
  p.system_ = true;
  return p;
}

CertPool CertPool::Empty() {
  return CertPool();
}

bool CertPool::AppendCertsFromPEM(std::string_view pem) {
  // Without the libraries nothing parses; the transport then reports why.
  if (!LoadCurl().ok()) return false;
  // The blocks are read here rather than by OpenSSL's PEM reader, which stops
  // at the first broken block and reads a name only up to a NUL.
  std::vector<X509*> found;
  for (PemNext next = DecodePEM(pem); next.block; next = DecodePEM(next.rest)) {
    // Only plain CERTIFICATE blocks count, as Go's AppendCertsFromPEM reads them.
    if (next.block->type != "CERTIFICATE" || next.block->hasHeaders) continue;
    const std::string& der = next.block->bytes;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = Curl().d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) continue;
    // A certificate with bytes after it is no certificate.
    if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
      Curl().X509_free(cert);
      continue;
    }
    found.push_back(cert);
  }
  Curl().ERR_clear_error();
  if (found.empty()) return false;
  // Copies share the parsed certificates; a change makes this pool its own.
  if (!certs_) {
    certs_ = std::make_shared<Certs>();
  } else if (certs_.use_count() > 1) {
    certs_ = std::make_shared<Certs>(*certs_);
  }
  certs_->list.insert(certs_->list.end(), found.begin(), found.end());
  return true;
}

size_t CertPool::Added() const {
  return certs_ ? certs_->list.size() : 0;
}

// ---- proxies

namespace {

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string GetenvAny(const char* a, const char* b) {
  std::string v = Getenv(a);
  return v.empty() ? Getenv(b) : v;
}

// An address as 16 bytes (IPv4 mapped into IPv6), or nothing.
std::optional<std::array<unsigned char, 16>> ParseIP(std::string_view s) {
  std::string str(s);
  std::array<unsigned char, 16> out{};
  in_addr v4{};
  if (inet_pton(AF_INET, str.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, str.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

bool IsV4(const std::array<unsigned char, 16>& ip) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(ip.data(), prefix, 12) == 0;
}

bool IsLoopback(const std::array<unsigned char, 16>& ip) {
  if (IsV4(ip)) return ip[12] == 127;
  static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.data(), one, 16) == 0;
}

struct NoProxyRule {
  enum Kind { kAll, kCIDR, kIP, kDomain } kind = kAll;
  std::array<unsigned char, 16> ip{};
  int bits = 0;  // kCIDR, counted over the 16 bytes
  std::string host;
  std::string port;
  bool matchHost = false;
};

struct ProxyConfig {
  std::optional<URL> httpProxy;
  std::optional<URL> httpsProxy;
  bool cgi = false;
  std::vector<NoProxyRule> noProxy;
};

std::optional<URL> ParseProxyURL(const std::string& raw) {
  if (raw.empty()) return std::nullopt;
  auto u = ParseURL(raw);
  if (!u.ok() || (u->scheme != "http" && u->scheme != "https" && u->scheme != "socks5")) {
    // A bare host:port means an HTTP proxy.
    if (auto withScheme = ParseURL("http://" + raw); withScheme.ok()) return *withScheme;
  }
  if (!u.ok()) return std::nullopt;
  return *u;
}

ProxyConfig ReadProxyConfig() {
  ProxyConfig c;
  c.httpProxy = ParseProxyURL(GetenvAny("HTTP_PROXY", "http_proxy"));
  c.httpsProxy = ParseProxyURL(GetenvAny("HTTPS_PROXY", "https_proxy"));
  c.cgi = !Getenv("REQUEST_METHOD").empty();
  for (const std::string& entry : lib::base::Split(GetenvAny("NO_PROXY", "no_proxy"), ",")) {
    std::string p = lib::base::ToLower(lib::base::TrimSpace(entry));
    if (p.empty()) continue;
    NoProxyRule r;
    if (p == "*") {
      c.noProxy = {r};
      return c;
    }
    if (size_t slash = p.find('/'); slash != std::string::npos) {
      auto ip = ParseIP(p.substr(0, slash));
      auto bits = lib::base::Atoi(p.substr(slash + 1));
      if (ip && bits.ok()) {
        int max = IsV4(*ip) && p.find(':') == std::string::npos ? 32 : 128;
        if (*bits >= 0 && *bits <= max) {
          r.kind = NoProxyRule::kCIDR;
          r.ip = *ip;
          r.bits = static_cast<int>(*bits) + (max == 32 ? 96 : 0);
          c.noProxy.push_back(r);
          continue;
        }
      }
    }
    std::string host = p;
    if (auto hp = SplitHostPort(p); hp.ok()) {
      if (hp->first.empty()) continue;
      host = hp->first;
      r.port = hp->second;
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
      }
    }
    if (auto ip = ParseIP(host)) {
      r.kind = NoProxyRule::kIP;
      r.ip = *ip;
      c.noProxy.push_back(r);
      continue;
    }
    if (host.empty()) continue;
    if (lib::base::HasPrefix(host, "*.")) host = host.substr(1);
    if (host[0] != '.') {
      r.matchHost = true;
      host = "." + host;
    }
    r.kind = NoProxyRule::kDomain;
    r.host = host;
    c.noProxy.push_back(r);
  }
  return c;
}

bool UseProxy(const ProxyConfig& c, const std::string& host, const std::string& port) {
  if (host == "localhost") return false;
  auto ip = ParseIP(host);
  if (ip && IsLoopback(*ip)) return false;
  std::string name = lib::base::ToLower(host);
  for (const NoProxyRule& r : c.noProxy) {
    switch (r.kind) {
      case NoProxyRule::kAll:
        return false;
      case NoProxyRule::kCIDR:
        if (ip) {
          bool in = true;
          for (int b = 0; b < r.bits && in; ++b) {
            int byte = b / 8, bit = 7 - b % 8;
            in = ((((*ip)[byte] >> bit) & 1) == ((r.ip[byte] >> bit) & 1));
          }
          if (in) return false;
        }
        break;
      case NoProxyRule::kIP:
        if (ip && *ip == r.ip && (r.port.empty() || r.port == port)) return false;
        break;
      case NoProxyRule::kDomain:
        if ((lib::base::HasSuffix(name, r.host) || (r.matchHost && name == r.host.substr(1))) &&
            (r.port.empty() || r.port == port)) {
          return false;
        }
        break;
    }
  }
  return true;
}

Result<std::optional<URL>> ProxyFor(const ProxyConfig& c, const URL& u) {
  std::optional<URL> proxy;
  if (u.scheme == "https") {
    proxy = c.httpsProxy;
  } else if (u.scheme == "http") {
    proxy = c.httpProxy;
    if (proxy && c.cgi) return Error::New("refusing to use HTTP_PROXY value in CGI environment");
  }
  if (!proxy) return std::optional<URL>();
  if (!UseProxy(c, u.Hostname(), PortOrDefault(u))) return std::optional<URL>();
  return proxy;
}

}  // namespace

Result<std::optional<URL>> ProxyFromEnvironment(const URL& requestURL) {
  return ProxyFor(ReadProxyConfig(), requestURL);
}

std::string RequestTarget(const URL& u) {
  if (!u.opaque.empty()) return u.RequestURI();
  std::string path = u.EscapedPath();
  if (path.empty()) path = "/";
  std::string out;
  out.reserve(path.size() + u.rawQuery.size() + 8);
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view seg = std::string_view(path).substr(
        start, slash == std::string::npos ? path.npos : slash - start);
    if (seg == ".") {
      out += "%2E";
    } else if (seg == "..") {
      out += "%2E%2E";
    } else {
      out += seg;
    }
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  if (u.forceQuery || !u.rawQuery.empty()) out += "?" + u.rawQuery;
  return out;
}

// ---- the curl transport

namespace {

int HandleIndex() {
  static int idx = Curl().CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr, nullptr,
                                                  nullptr, nullptr);
  return idx;
}

// The most of a body held for its reader before the transfer waits.
constexpr size_t kPauseBytes = size_t{4} << 20;

using SteadyTime = std::chrono::steady_clock::time_point;

std::atomic<uint64_t> g_timerDrives{0};

// The milliseconds a poll waits for `until`, rounded up (so that a wait does
// not end before it), -1 for no end.
int WaitMillis(std::optional<SteadyTime> until) {
  if (!until) return -1;
  auto left = *until - std::chrono::steady_clock::now();
  if (left <= SteadyTime::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(ms, std::numeric_limits<int>::max()));
}

// One curl handle with its own connection cache (the multi handle) and the
// state of its current transfer.
struct Handle : AnswerHead {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool attached = false;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  std::shared_ptr<const std::string> body;  // curl reads it in place
  Context ctx;

  // The answer; its head is the base.
  size_t bodyBytes = 0;       // body bytes received so far, after any decoding
  bool bodyTooLarge = false;  // the transfer was stopped past MaxBodyBytes()
  bool outOfMemory = false;   // the transfer was stopped for want of memory
  bool paused = false;        // held until the reader takes what is buffered
  std::string buf;
  size_t bufPos = 0;
  // While a reader waits for bytes, curl appends up to `sinkLeft` of them to
  // its string at once instead of to `buf`.
  std::string* sink = nullptr;
  size_t sinkLeft = 0;
  bool finished = false;
  CURLcode result = CURLE_OK;
  // The chunk lines of a chunked body, read as they arrive.
  ChunkScan chunks;
  bool scanChunks = false;
  // The head's raw bytes are looked at before curl reads them (plain HTTP
  // only), for a carriage return curl would wait past.
  bool peekHead = false;
  // The first field line started with a blank: curl may refuse it itself.
  bool leadingBlank = false;

  // What the TLS layer saw of the peer.
  bool sawRecord = false;
  bool httpRecord = false;
  bool peerHasSAN = false;
  std::vector<std::string> peerDNS;
  std::vector<std::string> peerIPs;
  std::string peerCN;

  // The transport's trust, for the TLS callback.
  const std::vector<X509*>* extraCerts = nullptr;
  bool replaceStore = false;

  // curl's sockets with the events it waits for, and when its timer runs
  // out (its socket interface): one poll waits for all of them, and curl is
  // told what that poll saw, so it need not look at its sockets again. They
  // outlive a transfer, as the connection cache does.
  std::vector<pollfd> sockets;
  std::optional<SteadyTime> timerAt;
  std::vector<pollfd> waitSet;
  bool heldBack = false;  // paused since the last wait: driven at once when let go on
  // A cancel on another thread ends the wait.
  lib::base::WakeDescriptor wakeup;

  Handle() {
    multi = Curl().curl_multi_init();
    sockets.reserve(4);
    waitSet.reserve(8);
    Curl().curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, OnSocket);
    Curl().curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    Curl().curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, OnTimer);
    Curl().curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }
  ~Handle() {
    Detach();
    Curl().curl_multi_cleanup(multi);
    Curl().curl_easy_cleanup(easy);
    Curl().curl_slist_free_all(headers);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  void Detach() {
    if (attached) {
      Curl().curl_multi_remove_handle(multi, easy);
      attached = false;
    }
  }

  // A new easy handle for each transfer, its connections still pooled by
  // the multi handle: libcurl 7.88 keeps a pointer to the last header of a
  // transfer into the next one on the same easy handle, and frees it again
  // when that one's first field line starts with a blank.
  bool NewEasy() {
    Curl().curl_easy_cleanup(easy);
    easy = Curl().curl_easy_init();
    return easy != nullptr;
  }

  // The transfer was stopped by what it carried; curl is not to go on.
  bool Refused() const { return framingFault != FramingFault::kNone || trailersTooLong; }

  // The final answer's head has ended.
  void HeadEnded() {
    // A status line of HTTP/2 where no HTTP/2 was agreed is one more sign
    // of a framing curl reads one way and a server may mean another.
    if (closeAfter || (proto == "HTTP/2.0" && !AgreedHTTP2())) {
      closeAfter = true;
      Curl().curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    scanChunks = ChunkedCodings(respHeaders) > 0 && !AgreedHTTP2();
  }

  bool AgreedHTTP2() const {
    curl_tlssessioninfo* info = nullptr;
    if (Curl().curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_OPENSSL || !info->internals) {
      return false;
    }
    const unsigned char* alpn = nullptr;
    unsigned int len = 0;
    Curl().SSL_get0_alpn_selected(static_cast<const SSL*>(info->internals), &alpn, &len);
    return len == 2 && std::memcmp(alpn, "h2", 2) == 0;
  }

  // Ends the transfer when its bytes were refused.
  bool StopIfRefused() {
    if (!Refused()) return false;
    finished = true;
    if (result == CURLE_OK) result = CURLE_WRITE_ERROR;
    return true;
  }

  void ResetTransfer() {
    Curl().curl_slist_free_all(headers);
    headers = nullptr;
    body.reset();
    ctx = Context();
    AnswerHead::Reset();
    bodyBytes = 0;
    bodyTooLarge = false;
    outOfMemory = false;
    paused = false;
    heldBack = false;
    buf.clear();
    bufPos = 0;
    sink = nullptr;
    sinkLeft = 0;
    finished = false;
    result = CURLE_OK;
    chunks = ChunkScan();
    scanChunks = false;
    peekHead = false;
    leadingBlank = false;
    errbuf[0] = '\0';
    sawRecord = httpRecord = peerHasSAN = false;
    peerDNS.clear();
    peerIPs.clear();
    peerCN.clear();
  }

  void CheckDone() {
    int left = 0;
    while (CURLMsg* m = Curl().curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE) {
        finished = true;
        result = m->data.result;
      }
    }
  }

  static int OnSocket(CURL*, curl_socket_t fd, int what, void* p, void*) {
    auto& list = static_cast<Handle*>(p)->sockets;
    auto it = std::find_if(list.begin(), list.end(), [fd](const pollfd& s) { return s.fd == fd; });
    if (what == CURL_POLL_REMOVE) {
      if (it != list.end()) list.erase(it);
      return 0;
    }
    const short events = static_cast<short>(((what & CURL_POLL_IN) ? POLLIN : 0) |
                                            ((what & CURL_POLL_OUT) ? POLLOUT : 0));
    if (it != list.end()) {
      it->events = events;
      return 0;
    }
    try {
      list.push_back(pollfd{fd, events, 0});
    } catch (const std::bad_alloc&) {
      return -1;  // fails the transfer
    }
    return 0;
  }

  static int OnTimer(CURLM*, long ms, void* p) {
    auto& at = static_cast<Handle*>(p)->timerAt;
    if (ms < 0) {
      at.reset();
    } else {
      // curl rounds the time left down: a millisecond more, so that the
      // timer has run out when it is acted on (else curl would not set it
      // again).
      at = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms > 0 ? ms + 1 : 0);
    }
    return 0;
  }

  // Lets curl act on what happened to `fd` (or on its timer); false when the
  // multi handle failed, which ends the transfer.
  bool Act(curl_socket_t fd, int mask) {
    int running = 0;
    CURLMcode mc = Curl().curl_multi_socket_action(multi, fd, mask, &running);
    if (mc == CURLM_OK) return true;
    finished = true;
    result = CURLE_FAILED_INIT;
    std::snprintf(errbuf, sizeof errbuf, "%s", Curl().curl_multi_strerror(mc));
    return false;
  }

  // Runs the transfer until `enough()` holds or it finishes. Fails with the
  // context's error when the context ends first.
  template <class F>
  Status Pump(F enough) {
    // A cancel on another thread ends the wait below at once; a signal
    // handled on any thread makes the watch's descriptor readable.
    const lib::base::WakeDescriptor& w = wakeup;
    struct Unwake {
      lib::base::CancelFunc stop;
      ~Unwake() { stop(); }
    } unwake{lib::base::OnCancel(ctx, [&w] { w.Wake(); })};
    // A transfer let go on after a pause may have its bytes waiting in curl
    // already, where no socket announces them.
    bool kick = heldBack && !paused;
    if (kick) heldBack = false;
    for (;;) {
      CheckDone();
      if (finished || enough()) return Ok();
      if (Error e = ctx.Err()) return e;
      const bool due = timerAt && *timerAt <= std::chrono::steady_clock::now();
      if (kick || due) {
        kick = false;
        if (due) {
          timerAt.reset();
          g_timerDrives.fetch_add(1, std::memory_order_relaxed);
        }
        if (!Act(CURL_SOCKET_TIMEOUT, 0) || StopIfRefused()) return Ok();
        continue;
      }
      // Otherwise curl's sockets, its timer, the deadline, a cancel or a
      // signal end the wait.
      std::optional<SteadyTime> until = timerAt;
      if (auto dl = ctx.Deadline(); dl && (!until || *dl < *until)) until = dl;
      int waitMs = WaitMillis(until);
      // Without a wake-up descriptor a cancel is looked for on a timer.
      if (wakeup.fd() < 0 && (waitMs < 0 || waitMs > 10)) waitMs = 10;
      waitSet.assign(sockets.begin(), sockets.end());
      const size_t ours = waitSet.size();
      if (wakeup.fd() >= 0) waitSet.push_back(pollfd{wakeup.fd(), POLLIN, 0});
      if (int sig = lib::base::SignalDescriptor(); sig >= 0) {
        waitSet.push_back(pollfd{sig, POLLIN, 0});
      }
      int n = poll(waitSet.data(), waitSet.size(), waitMs);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        finished = true;
        result = CURLE_FAILED_INIT;
        std::snprintf(errbuf, sizeof errbuf, "poll: %s", std::strerror(errno));
        return Ok();
      }
      if (n == 0) continue;
      for (size_t i = ours; i < waitSet.size(); ++i) {
        if (waitSet[i].revents == 0) continue;
        if (waitSet[i].fd == wakeup.fd()) {
          wakeup.Drain();
        } else {
          lib::base::DeliverSignals();
        }
      }
      for (size_t i = 0; i < ours; ++i) {
        const short r = waitSet[i].revents;
        if (r == 0) continue;
        int mask = 0;
        if (r & (POLLIN | POLLHUP)) mask |= CURL_CSELECT_IN;
        if (r & POLLOUT) mask |= CURL_CSELECT_OUT;
        if (r & (POLLERR | POLLNVAL)) mask |= CURL_CSELECT_ERR;
        if ((mask & CURL_CSELECT_IN) && peekHead && !headersDone && PeekBareCR(waitSet[i].fd)) {
          framingFault = FramingFault::kBareCR;
          StopIfRefused();
          return Ok();
        }
        if (!Act(waitSet[i].fd, mask) || StopIfRefused()) return Ok();
      }
    }
  }

  // Whether the bytes waiting on the socket, which curl has not read yet,
  // put a bare carriage return in the head: curl would wait for a line feed
  // that may never come.
  static bool PeekBareCR(int fd) {
    std::array<char, 16384> raw;
    const ssize_t n = ::recv(fd, raw.data(), raw.size(), MSG_PEEK | MSG_DONTWAIT);
    return n > 0 && HeadHasBareCR(std::string_view(raw.data(), static_cast<size_t>(n)));
  }

  size_t Buffered() const { return buf.size() - bufPos; }
  // Appends up to `max` buffered bytes to `out`. The bytes already taken
  // are dropped once they are half the buffer, so each byte moves O(1) times.
  size_t TakeInto(std::string& out, size_t max) {
    size_t n = std::min(max, Buffered());
    out.append(buf, bufPos, n);
    bufPos += n;
    if (bufPos == buf.size()) {
      buf.clear();
      bufPos = 0;
    } else if (bufPos > 64 * 1024 && bufPos >= buf.size() / 2) {
      buf.erase(0, bufPos);
      bufPos = 0;
    }
    // The reader has caught up: let the transfer go on (this may deliver
    // the held bytes at once). Bytes refused then (past the ceiling, or for
    // want of memory) fail only this call, and curl would carry on as if the
    // body had ended there: the transfer ends with the refusal.
    if (paused && Buffered() < kPauseBytes / 2) {
      paused = false;
      if (CURLcode rc = Curl().curl_easy_pause(easy, CURLPAUSE_CONT); rc != CURLE_OK) {
        finished = true;
        result = rc;
      }
    }
    return n;
  }
  std::string Take(size_t max) {
    if (bufPos == 0 && max >= buf.size()) return std::exchange(buf, std::string());
    std::string out;
    TakeInto(out, max);
    return out;
  }

  void NotePeer(X509* cert) {
    peerDNS.clear();
    peerIPs.clear();
    auto* names = static_cast<GENERAL_NAMES*>(
        Curl().X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    peerHasSAN = names != nullptr;
    if (names) {
      const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(names);
      for (int i = 0; i < Curl().OPENSSL_sk_num(stack); ++i) {
        const auto* n = static_cast<const GENERAL_NAME*>(Curl().OPENSSL_sk_value(stack, i));
        if (n->type == GEN_DNS) {
          const unsigned char* s = Curl().ASN1_STRING_get0_data(n->d.dNSName);
          peerDNS.emplace_back(reinterpret_cast<const char*>(s),
                               Curl().ASN1_STRING_length(n->d.dNSName));
        } else if (n->type == GEN_IPADD) {
          int len = Curl().ASN1_STRING_length(n->d.iPAddress);
          const unsigned char* s = Curl().ASN1_STRING_get0_data(n->d.iPAddress);
          char text[INET6_ADDRSTRLEN] = {};
          if (len == 4) inet_ntop(AF_INET, s, text, sizeof text);
          if (len == 16) inet_ntop(AF_INET6, s, text, sizeof text);
          if (text[0]) peerIPs.emplace_back(text);
        }
      }
      Curl().GENERAL_NAMES_free(names);
    }
    char cn[256] = {};
    Curl().X509_NAME_get_text_by_NID(Curl().X509_get_subject_name(cert), NID_commonName, cn,
                                     sizeof cn);
    peerCN = cn;
  }
};

Handle* HandleOf(SSL* ssl) {
  if (!ssl) return nullptr;
  return static_cast<Handle*>(
      Curl().SSL_CTX_get_ex_data(Curl().SSL_get_SSL_CTX(ssl), HandleIndex()));
}

int VerifyCallback(int ok, X509_STORE_CTX* sctx) {
  auto* ssl = static_cast<SSL*>(
      Curl().X509_STORE_CTX_get_ex_data(sctx, Curl().SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (Handle* h = HandleOf(ssl); h && Curl().X509_STORE_CTX_get_error_depth(sctx) == 0) {
    if (X509* cert = Curl().X509_STORE_CTX_get_current_cert(sctx)) h->NotePeer(cert);
  }
  return ok;
}

void MsgCallback(int writeP, int, int contentType, const void* buf, size_t len, SSL*, void* arg) {
  auto* h = static_cast<Handle*>(arg);
  if (writeP || contentType != SSL3_RT_HEADER || !h || h->sawRecord || len < 5) return;
  h->sawRecord = true;
  // An HTTP server answering a ClientHello in plain text.
  h->httpRecord = std::memcmp(buf, "HTTP/", 5) == 0;
}

CURLcode SslCtxCallback(CURL*, void* sslctx, void* userptr) {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  auto* h = static_cast<Handle*>(userptr);
  if (h->replaceStore) Curl().SSL_CTX_set_cert_store(ctx, Curl().X509_STORE_new());
  if (h->extraCerts) {
    X509_STORE* store = Curl().SSL_CTX_get_cert_store(ctx);
    for (X509* cert : *h->extraCerts) Curl().X509_STORE_add_cert(store, cert);
    Curl().ERR_clear_error();  // a certificate already in the store is not a failure
  }
  Curl().SSL_CTX_set_ex_data(ctx, HandleIndex(), h);
  Curl().SSL_CTX_set_verify(ctx, Curl().SSL_CTX_get_verify_mode(ctx), VerifyCallback);
  Curl().SSL_CTX_set_msg_callback(ctx, MsgCallback);
  Curl().SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, h);
  return CURLE_OK;
}

size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* h = static_cast<Handle*>(p);
  const size_t len = size * n;
  if (h->Refused()) return 0;
  const bool before = h->headersDone;
  if (!h->TakeLine(std::string_view(data, len))) return 0;  // 0 stops the transfer
  if (!before && h->headersDone) h->HeadEnded();
  return len;
}

// curl shows a header line here before it acts on it, and the raw bytes of
// a body before it decodes them.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* p) {
  auto* h = static_cast<Handle*>(p);
  if (type == CURLINFO_HEADER_IN && size > 0 && !h->headersDone && h->respHeaders.empty() &&
      !h->proto.empty() && (data[0] == ' ' || data[0] == '\t')) {
    h->leadingBlank = true;
  } else if (type == CURLINFO_DATA_IN && h->scanChunks && !h->Refused() &&
             !h->chunks.Take(std::string_view(data, size), MaxBodyBytes())) {
    h->framingFault = h->chunks.fault();  // curl stops at the next callback, or when it returns
  }
  return 0;
}

size_t OnData(char* data, size_t size, size_t n, void* p) {
  auto* h = static_cast<Handle*>(p);
  const size_t len = size * n;
  if (h->Refused()) return 0;
  // What the reader has not taken yet stays small: a body that arrives (or
  // inflates) faster than it is read waits instead of piling up.
  if (h->sinkLeft == 0 && h->Buffered() >= kPauseBytes) {
    h->paused = true;
    h->heldBack = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // The ceiling holds for the bytes as decoded: a small compressed answer
  // that inflates without end is stopped here, before it is held.
  const size_t ceiling = MaxBodyBytes();
  if (size * n > ceiling + 1 - std::min(h->bodyBytes, ceiling + 1)) {
    h->bodyTooLarge = true;
    return 0;  // ends the transfer
  }
  h->bodyBytes += size * n;
  // Nothing may be thrown through curl: a piece that finds no room ends the
  // transfer as out of memory.
  try {
    const size_t direct = std::min(len, h->sinkLeft);
    if (direct > 0) {
      h->sink->append(data, direct);
      h->sinkLeft -= direct;
    }
    if (direct < len) {
      // Sized once from the announced length (within what may wait here),
      // rather than grown by doubling.
      if (h->buf.empty() && h->expect > 0) {
        h->buf.reserve(std::min(h->expect, kPauseBytes + CURL_MAX_WRITE_SIZE));
      }
      h->buf.append(data + direct, len - direct);
    }
  } catch (const std::bad_alloc&) {
    h->outOfMemory = true;
    return 0;
  }
  h->expect -= std::min(h->expect, len);
  return len;
}

int OnProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* h = static_cast<Handle*>(p);
  return h->ctx.Done() ? 1 : 0;
}

std::string ErrnoText(long e) {
  std::string s = std::strerror(static_cast<int>(e));
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

struct CurlTransport::Impl {
  TransportOptions options;
  std::function<Result<std::optional<URL>>(const URL&)> proxy;
  std::shared_ptr<CertPool::Certs> extraCerts;
  bool replaceStore = false;  // trust only the pool's own certificates

  std::mutex mu;
  std::vector<std::unique_ptr<Handle>> idle;

  std::unique_ptr<Handle> Acquire() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!idle.empty()) {
        auto h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    return std::make_unique<Handle>();
  }

  void Release(std::unique_ptr<Handle> h) {
    if (!h) return;
    h->Detach();            // a transfer cut short closes its connection
    if (h->paused) return;  // a handle left paused is not used again
    h->ResetTransfer();
    std::lock_guard<std::mutex> lock(mu);
    if (idle.size() < options.maxIdleHandles) idle.push_back(std::move(h));
  }

  Error Classify(Handle& h, const Request& req, const std::optional<URL>& proxyURL) const;
};

namespace {

Error Failure(TransportFailure kind, std::string op, std::string text, bool timeout = false,
              bool proxy = false, std::vector<Error> causes = {}) {
  return Error::WithPayload(std::move(text), TransportError{kind, std::move(op), timeout, proxy},
                            std::move(causes));
}

std::string HostPortOf(const URL& u) {
  return JoinHostPort(u.Hostname(), PortOrDefault(u));
}

std::string RemoteAddr(CURL* easy, const URL& fallback) {
  char* ip = nullptr;
  long port = 0;
  if (Curl().curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip &&
      Curl().curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK && port > 0) {
    return JoinHostPort(ip, std::to_string(port));
  }
  return HostPortOf(fallback);
}

std::string LocalAddr(CURL* easy) {
  char* ip = nullptr;
  long port = 0;
  if (Curl().curl_easy_getinfo(easy, CURLINFO_LOCAL_IP, &ip) == CURLE_OK && ip && *ip &&
      Curl().curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &port) == CURLE_OK) {
    return JoinHostPort(ip, std::to_string(port));
  }
  return "";
}

bool Connected(CURL* easy) {
  curl_off_t t = 0;
  return Curl().curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &t) == CURLE_OK && t > 0;
}

// Go's wording of a certificate that does not name the host.
std::string HostnameMismatch(const Handle& h, const std::string& host) {
  if (!h.peerHasSAN && !h.peerCN.empty() && EqualFold(h.peerCN, host)) {
    return "x509: certificate relies on legacy Common Name field, use SANs instead";
  }
  std::string valid;
  if (ParseIP(host)) {
    if (h.peerIPs.empty()) {
      return "x509: cannot validate certificate for " + host +
             " because it doesn't contain any IP SANs";
    }
    valid = lib::base::Join(h.peerIPs, ", ");
  } else {
    valid = lib::base::Join(h.peerDNS, ", ");
  }
  if (valid.empty()) {
    return "x509: certificate is not valid for any names, but wanted to match " + host;
  }
  return "x509: certificate is valid for " + valid + ", not " + host;
}

}  // namespace

Error CurlTransport::Impl::Classify(Handle& h, const Request& req,
                                    const std::optional<URL>& proxyURL) const {
  const CURLcode c = h.result;
  if (c == CURLE_ABORTED_BY_CALLBACK) {
    if (Error e = h.ctx.Err()) return e;
  }

  long osErr = 0;
  Curl().curl_easy_getinfo(h.easy, CURLINFO_OS_ERRNO, &osErr);
  const bool viaProxy = proxyURL.has_value();
  const URL& dialed = viaProxy ? *proxyURL : req.url;
  const std::string remote = RemoteAddr(h.easy, dialed);
  const std::string local = LocalAddr(h.easy);
  const std::string conn = local.empty() ? remote : local + "->" + remote;
  auto dialText = [&](const std::string& s) { return viaProxy ? "proxyconnect tcp: " + s : s; };
  const std::string errbuf = h.errbuf;
  auto has = [&](std::string_view s) { return errbuf.find(s) != std::string::npos; };

  if (h.bodyTooLarge) return BodyTooLargeError(MaxBodyBytes());
  if (h.outOfMemory) return Error::New("out of memory");
  if (h.framingFault != FramingFault::kNone) {
    std::vector<Error> causes;
    if (h.framingFault == FramingFault::kChunkTooLarge) causes.push_back(ErrBodyTooLarge);
    return Failure(TransportFailure::kFraming, "", std::string(FramingFaultText(h.framingFault)),
                   false, false, std::move(causes));
  }
  // curl refuses such a line itself, without a text of its own.
  if (h.leadingBlank && !h.headersDone) {
    return Failure(TransportFailure::kFraming, "",
                   std::string(FramingFaultText(FramingFault::kLeadingWhitespace)));
  }
  if (h.trailersTooLong) {
    return Failure(TransportFailure::kProtocol, "",
                   "net/http: server response trailers exceeded " +
                       std::to_string(MaxHeaderBytes()) + " bytes; aborted");
  }
  // curl refuses one trailer line longer than its own limit.
  if (c == CURLE_RECV_ERROR && h.scanChunks && h.chunks.InTrailers()) {
    return Failure(TransportFailure::kProtocol, "",
                   "net/http: server response trailer line too long; aborted");
  }
  // curl refuses a length it cannot read before the line reaches the head.
  if (c == CURLE_WEIRD_SERVER_REPLY && !h.headersDone && has("Content-Length")) {
    return Failure(TransportFailure::kFraming, "",
                   std::string(FramingFaultText(FramingFault::kInvalidLength)));
  }

  // Headers without end: stopped by our ceiling, or by curl's own (lower) one.
  if (h.headersTooLong || (!h.headersDone && has("Too large response headers"))) {
    std::string limit = std::to_string(MaxHeaderBytes());
    if (size_t gt = errbuf.rfind("> "); !h.headersTooLong && gt != std::string::npos) {
      limit = lib::base::TrimSpace(errbuf.substr(gt + 2));
    }
    return Failure(TransportFailure::kProtocol, "",
                   "net/http: server response headers exceeded " + limit + " bytes; aborted");
  }
  // curl refuses one header line longer than its own limit as "out of memory".
  if (c == CURLE_OUT_OF_MEMORY && !h.headersDone) {
    return Failure(TransportFailure::kProtocol, "",
                   "net/http: server response header line too long; aborted");
  }
  switch (c) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return Failure(TransportFailure::kHostNotFound, "dial",
                     "dial tcp: lookup " + req.url.Hostname() + ": no such host");
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Failure(TransportFailure::kHostNotFound, "dial",
                     "proxyconnect tcp: dial tcp: lookup " + dialed.Hostname() + ": no such host",
                     false, true);
    case CURLE_COULDNT_CONNECT:
      return Failure(
          TransportFailure::kDial, "dial",
          dialText("dial tcp " + remote + ": connect: " + ErrnoText(osErr ? osErr : ECONNREFUSED)),
          osErr == ETIMEDOUT, viaProxy);
    case CURLE_OPERATION_TIMEDOUT:
      if (!Connected(h.easy)) {
        return Failure(TransportFailure::kDial, "dial",
                       dialText("dial tcp " + remote + ": i/o timeout"), true, viaProxy);
      }
      return Failure(TransportFailure::kConnectionBroken, "read",
                     "read tcp " + conn + ": i/o timeout", true);
    case CURLE_GOT_NOTHING:
      return Failure(TransportFailure::kConnectionBroken, "", "EOF", false, false, {ErrEOF});
    case CURLE_PARTIAL_FILE:
      return Failure(TransportFailure::kConnectionBroken, "", "unexpected EOF", false, false,
                     {ErrUnexpectedEOF});
    case CURLE_RECV_ERROR:
      if (osErr == 0) {
        if (h.headersDone) {
          return Failure(TransportFailure::kConnectionBroken, "", "unexpected EOF", false, false,
                         {ErrUnexpectedEOF});
        }
        return Failure(TransportFailure::kConnectionBroken, "", "EOF", false, false, {ErrEOF});
      }
      return Failure(TransportFailure::kConnectionBroken, "read",
                     "read tcp " + conn + ": read: " + ErrnoText(osErr));
    case CURLE_SEND_ERROR:
      return Failure(TransportFailure::kConnectionBroken, "write",
                     "write tcp " + conn + ": write: " + ErrnoText(osErr ? osErr : EPIPE));
    case CURLE_SSL_CONNECT_ERROR:
      if (h.httpRecord) {
        return Failure(TransportFailure::kHTTPResponseToHTTPS, "",
                       "http: server gave HTTP response to HTTPS client", false, viaProxy);
      }
      if (has("wrong version number") || has("packet length too long") || has("unknown protocol") ||
          has("record layer failure") || has("http request")) {
        return Failure(TransportFailure::kNotTLS, "",
                       "tls: first record does not look like a TLS handshake", false, viaProxy);
      }
      if (has("SSL_ERROR_SYSCALL") || has("unexpected eof") || has("Connection reset")) {
        if (osErr != 0) {
          return Failure(TransportFailure::kConnectionBroken, "read",
                         "read tcp " + conn + ": read: " + ErrnoText(osErr));
        }
        return Failure(TransportFailure::kConnectionBroken, "", "EOF", false, false, {ErrEOF});
      }
      if (has("alert handshake failure")) {
        return Failure(TransportFailure::kTLS, "", "remote error: tls: handshake failure");
      }
      return Failure(TransportFailure::kTLS, "",
                     "tls: handshake failed" + (errbuf.empty() ? "" : ": " + errbuf));
    case CURLE_PEER_FAILED_VERIFICATION: {
      long vr = X509_V_OK;
      Curl().curl_easy_getinfo(h.easy, CURLINFO_SSL_VERIFYRESULT, &vr);
      std::string why;
      // curl checks the name itself, after OpenSSL accepted the chain.
      if (has("target host name") || has("subject name")) vr = X509_V_ERR_HOSTNAME_MISMATCH;
      switch (vr) {
        case X509_V_OK:  // curl's own check of the name
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
          why = HostnameMismatch(h, req.url.Hostname());
          break;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
          why = "x509: certificate signed by unknown authority";
          break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
          why = "x509: certificate has expired or is not yet valid";
          break;
        default:
          why = std::string("x509: ") + Curl().X509_verify_cert_error_string(vr);
      }
      return Failure(TransportFailure::kCertificate, "",
                     "tls: failed to verify certificate: " + why, false, viaProxy);
    }
    case CURLE_SSL_CACERT_BADFILE:
      return Failure(TransportFailure::kCertificate, "",
                     "tls: failed to verify certificate: x509: the trusted certificates could not "
                     "be loaded");
    case CURLE_URL_MALFORMAT:
      return Failure(TransportFailure::kMalformedAddress, "dial",
                     "dial tcp: address " + req.url.host + ": malformed address");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Failure(TransportFailure::kProtocol, "",
                     "net/http: HTTP/1.x transport connection broken: malformed HTTP response");
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return Failure(
          TransportFailure::kProtocol, "",
          "http2: " + (errbuf.empty() ? std::string(Curl().curl_easy_strerror(c)) : errbuf));
    case CURLE_BAD_CONTENT_ENCODING:
      return Failure(TransportFailure::kProtocol, "", "gzip: invalid header");
    default:
      return Failure(TransportFailure::kOther, "",
                     errbuf.empty() ? std::string(Curl().curl_easy_strerror(c)) : errbuf);
  }
}

namespace {

// A body that streams from its curl handle and gives the handle back when
// it is read to the end or closed.
class CurlBody final : public Body {
 public:
  // `announced` is the answer's Content-Length, -1 when unknown.
  CurlBody(std::shared_ptr<CurlTransport::Impl> impl, std::unique_ptr<Handle> h, Request req,
           std::optional<URL> proxy, int64_t announced)
      : impl_(std::move(impl)),
        h_(std::move(h)),
        req_(std::move(req)),
        proxy_(std::move(proxy)),
        announced_(announced) {
    Settle();
  }
  ~CurlBody() override { Close(); }

  Result<std::string> Read(size_t max) override {
    std::string out;
    TRY(ReadAppend(out, max));
    return out;
  }

  Result<size_t> ReadAppend(std::string& out, size_t max) override {
    if (closed_) return ErrBodyReadAfterClose;
    if (max == 0) max = 1;
    for (;;) {
      if (pos_ < rest_.size()) {
        size_t n = std::min(max, rest_.size() - pos_);
        out.append(rest_, pos_, n);
        pos_ += n;
        return n;
      }
      if (!h_) {
        if (err_) return err_;
        return size_t{0};
      }
      if (h_->Buffered() > 0) {
        const size_t n = h_->TakeInto(out, max);
        Settle();  // the transfer may have ended as it went on
        return n;
      }
      // Bytes that arrive while the reader waits go to its string once.
      const size_t before = out.size();
      h_->sink = &out;
      h_->sinkLeft = max;
      Status pumped = h_->Pump([&] { return out.size() > before || h_->Buffered() > 0; });
      h_->sink = nullptr;
      h_->sinkLeft = 0;
      if (!pumped.ok()) {
        err_ = pumped.error();
        impl_->Release(std::move(h_));
        return err_;
      }
      Settle();
      if (out.size() > before) return out.size() - before;
    }
  }

  void Close() override {
    closed_ = true;
    if (h_) impl_->Release(std::move(h_));
  }

  std::optional<size_t> SizeHint() const override {
    if (announced_ < 0) return std::nullopt;
    return static_cast<size_t>(announced_);
  }

 protected:
  // A finished transfer's body is handed over whole.
  std::optional<std::string> TakeRest() override {
    if (closed_ || h_ || err_) return std::nullopt;
    std::string out = std::move(rest_);
    out.erase(0, pos_);
    rest_.clear();
    pos_ = 0;
    return out;
  }
  bool Unread(size_t n) override {
    if (closed_ || h_ || n > pos_) return false;
    pos_ -= n;
    return true;
  }

 private:
  // Once the transfer has finished, keeps what is left and frees the handle.
  void Settle() {
    if (!h_ || !h_->finished) return;
    rest_ = h_->Take(h_->Buffered());
    pos_ = 0;
    if (h_->result != CURLE_OK || h_->bodyTooLarge || h_->outOfMemory) {
      err_ = impl_->Classify(*h_, req_, proxy_);
    }
    impl_->Release(std::move(h_));
  }

  std::shared_ptr<CurlTransport::Impl> impl_;
  std::unique_ptr<Handle> h_;
  Request req_;
  std::optional<URL> proxy_;
  int64_t announced_ = -1;
  std::string rest_;
  size_t pos_ = 0;
  Error err_;
  bool closed_ = false;
};

// Without a readable system bundle curl would refuse every TLS request;
// OpenSSL's own default paths (perhaps empty) then stand in for it. Looked
// at once a run, not with every request.
bool SystemBundleMissing(const CurlApi& api) {
  static const bool missing = [&api] {
    std::string path;
    if (CURL* probe = api.curl_easy_init()) {
      char* cainfo = nullptr;
      if (api.curl_easy_getinfo(probe, CURLINFO_CAINFO, &cainfo) == CURLE_OK && cainfo) {
        path = cainfo;
      }
      api.curl_easy_cleanup(probe);
    }
    return !path.empty() && access(path.c_str(), R_OK) != 0;
  }();
  return missing;
}

bool MethodWantsLength(std::string_view m) {
  return m == "POST" || m == "PUT" || m == "PATCH";
}

}  // namespace

CurlTransport::CurlTransport(TransportOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.proxy) {
    impl_->proxy = impl_->options.proxy;
  } else {
    auto config = std::make_shared<ProxyConfig>(ReadProxyConfig());
    impl_->proxy = [config](const URL& u) { return ProxyFor(*config, u); };
  }
  if (const auto& pool = impl_->options.tls.rootCAs) {
    impl_->extraCerts = pool->certs_;
    impl_->replaceStore = !pool->system_;
  }
}

CurlTransport::~CurlTransport() = default;

const TransportOptions& CurlTransport::Options() const {
  return impl_->options;
}

std::shared_ptr<CurlTransport> NewTransport(TransportOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

Result<Response> CurlTransport::RoundTrip(Request& req) {
  const std::string method = req.method.empty() ? "GET" : req.method;
  for (char ch : method) {
    if (!(std::isalnum(static_cast<unsigned char>(ch)) ||
          std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos)) {
      return Failure(TransportFailure::kInvalidRequest, "",
                     "net/http: invalid method " + Quote(method));
    }
  }
  if (req.url.scheme != "http" && req.url.scheme != "https") {
    return Failure(TransportFailure::kInvalidRequest, "",
                   "unsupported protocol scheme " + Quote(req.url.scheme));
  }
  if (req.url.host.empty()) {
    return Failure(TransportFailure::kInvalidRequest, "", "http: no Host in request URL");
  }
  for (const auto& [k, v] : req.header.Fields()) {
    TRY(ValidateHeader(k, v));
  }
  if (std::string port = req.url.Port(); !port.empty()) {
    auto n = lib::base::Atoi(port);
    if (!n.ok() || *n < 1 || *n > 65535) {
      return Failure(TransportFailure::kMalformedAddress, "dial",
                     "dial tcp: address " + port + ": invalid port");
    }
  }
  if (Error e = req.ctx.Err()) return e;
  std::optional<URL> proxy = TRY(impl_->proxy(req.url));
  const CurlApi& api = *TRY(LoadCurl());

  std::unique_ptr<Handle> h = impl_->Acquire();
  Handle& hd = *h;
  hd.ResetTransfer();
  hd.ctx = req.ctx;
  if (!hd.NewEasy()) {
    impl_->Release(std::move(h));
    return Error::New("out of memory");
  }
  CURL* e = hd.easy;
  hd.peekHead = req.url.scheme == "http" && (!proxy || proxy->scheme == "http");

  // The origin, then the request target as built; user information goes
  // in a header (Client), never in curl's URL.
  URL origin;
  origin.scheme = req.url.scheme;
  origin.host = req.url.host;
  std::string base = origin.String();
  std::string url = base + RequestTarget(req.url);

  api.curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  api.curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  api.curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  api.curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  api.curl_easy_setopt(e, CURLOPT_ERRORBUFFER, hd.errbuf);
  api.curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  api.curl_easy_setopt(e, CURLOPT_HEADERDATA, &hd);
  api.curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, OnDebug);
  api.curl_easy_setopt(e, CURLOPT_DEBUGDATA, &hd);
  api.curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  api.curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnData);
  api.curl_easy_setopt(e, CURLOPT_WRITEDATA, &hd);
  api.curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  api.curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hd);
  api.curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  api.curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  api.curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  api.curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             impl_->options.dialTimeout)
                                             .count()));
  api.curl_easy_setopt(
      e, CURLOPT_HTTP_VERSION,
      impl_->options.forceAttemptHTTP2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);

  // TLS
  const bool verify = !impl_->options.tls.insecureSkipVerify;
  api.curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  api.curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  if (SystemBundleMissing(api)) {
    api.curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    api.curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  hd.extraCerts = impl_->extraCerts ? &impl_->extraCerts->list : nullptr;
  hd.replaceStore = impl_->replaceStore;
  api.curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, SslCtxCallback);
  api.curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &hd);

  // Proxy: decided here, so curl's own reading of the environment is off.
  std::string proxyText;
  if (proxy) {
    URL p = *proxy;
    if (p.scheme == "socks5") p.scheme = "socks5h";  // the proxy resolves names, as Go's does
    proxyText = p.String();
  }
  api.curl_easy_setopt(e, CURLOPT_PROXY, proxyText.c_str());
  api.curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  // An address given as digits is the only one dialled, so no second
  // address waits for the head start. libcurl 7.88 arms that head start's
  // timer all the same and keeps it once connected, where it wakes the wait
  // for a slow answer to do nothing; it is put past any transfer. The
  // connect time-out has a timer of its own.
  if (ParseIP(proxy ? proxy->Hostname() : req.url.Hostname())) {
    api.curl_easy_setopt(e, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS,
                         static_cast<long>(std::numeric_limits<int>::max()));
  }

  // Method and body.
  hd.body = req.body;
  const bool hasBody = req.body && !req.body->empty() && method != "HEAD";
  if (method == "HEAD") {
    api.curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (hasBody || MethodWantsLength(method)) {
    static const std::string kEmpty;
    const std::string& b = hasBody ? *req.body : kEmpty;
    api.curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
    api.curl_easy_setopt(e, CURLOPT_POSTFIELDS, b.data());
    if (method != "POST") api.curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    api.curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    api.curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  // Headers as given; curl's own defaults that Go does not send are removed.
  bool hasAccept = false, hasContentType = false, hasAcceptEncoding = false, hasRange = false;
  for (const auto& [k, v] : req.header.Fields()) {
    if (EqualFold(k, "Content-Length") || EqualFold(k, "Transfer-Encoding") ||
        EqualFold(k, "Connection")) {
      continue;  // the transport writes these itself
    }
    hasAccept |= EqualFold(k, "Accept");
    hasContentType |= EqualFold(k, "Content-Type");
    hasAcceptEncoding |= EqualFold(k, "Accept-Encoding");
    hasRange |= EqualFold(k, "Range");
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    hd.headers = api.curl_slist_append(hd.headers, line.c_str());
  }
  if (!hasAccept) hd.headers = api.curl_slist_append(hd.headers, "Accept:");
  if (!hasContentType && (hasBody || MethodWantsLength(method))) {
    hd.headers = api.curl_slist_append(hd.headers, "Content-Type:");
  }
  hd.headers = api.curl_slist_append(hd.headers, "Expect:");
  api.curl_easy_setopt(e, CURLOPT_HTTPHEADER, hd.headers);
  const bool decode = !hasAcceptEncoding && !hasRange && method != "HEAD";
  if (decode) api.curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");

  api.curl_multi_add_handle(hd.multi, e);
  hd.attached = true;
  if (Status pumped = hd.Pump([&] { return hd.headersDone; }); !pumped.ok()) {
    impl_->Release(std::move(h));
    return pumped.error();
  }
  if (!hd.headersDone) {
    Error err = hd.result != CURLE_OK
                    ? impl_->Classify(hd, req, proxy)
                    : Failure(TransportFailure::kProtocol, "",
                              "net/http: HTTP/1.x transport connection broken: malformed HTTP "
                              "response");
    impl_->Release(std::move(h));
    return err;
  }

  Response resp;
  resp.statusCode = hd.status;
  resp.proto = hd.proto;
  if (hd.proto == "HTTP/2.0") {
    // HTTP/2 sends no reason phrase.
    std::string_view phrase = StatusText(hd.status);
    resp.status = std::to_string(hd.status) + (phrase.empty() ? "" : " " + std::string(phrase));
  } else {
    resp.status = hd.statusRest;
  }
  bool decoded = false;
  for (auto& [k, v] : hd.respHeaders) {
    if (EqualFold(k, "Transfer-Encoding")) continue;
    if (decode && EqualFold(k, "Content-Encoding")) {
      decoded = true;
      continue;
    }
    resp.header.Add(k, v);
  }
  // A length given more than once (the same each time) is kept once.
  const Framing framing = FramingOf(hd.respHeaders);
  if (decoded || framing.chunked) {
    resp.header.Del("Content-Length");
  } else if (framing.length >= 0) {
    resp.header.Set("Content-Length", std::to_string(framing.length));
    resp.contentLength = framing.length;
  }
  if (method == "HEAD" || hd.status == 204 || hd.status == 304) {
    if (method != "HEAD") resp.contentLength = 0;
  }
  resp.url = req.url;
  Request kept;
  kept.method = method;
  kept.url = req.url;
  resp.body =
      std::make_unique<CurlBody>(impl_, std::move(h), std::move(kept), proxy, resp.contentLength);
  return resp;
}

uint64_t CurlTimerDrivesForTest() {
  return g_timerDrives.load(std::memory_order_relaxed);
}

// ---- the process-wide default transport

namespace {

std::mutex g_defaultMu;
std::shared_ptr<RoundTripper>& DefaultSlot() {
  static std::shared_ptr<RoundTripper> slot;
  return slot;
}

}  // namespace

std::shared_ptr<RoundTripper> DefaultTransport() {
  std::lock_guard<std::mutex> lock(g_defaultMu);
  auto& slot = DefaultSlot();
  if (!slot) slot = NewTransport(TransportOptions{});
  return slot;
}

void SetDefaultTransport(std::shared_ptr<RoundTripper> t) {
  std::lock_guard<std::mutex> lock(g_defaultMu);
  DefaultSlot() = std::move(t);
}

}  // namespace lib::net

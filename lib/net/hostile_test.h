#pragma once

// A loopback HTTP peer for tests that answers every connection with raw
// bytes of the test's choosing: bodies without end, lying lengths, headers
// that never stop. The writer returns when it is done or the client left.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "lib/net/answer_head.h"
#include "lib/net/http.h"

namespace lib::net::testing {

// A ceiling lowered for one test: the bound is the same, proven with an
// answer of a few MiB.
template <size_t (*Get)(), void (*Set)(size_t)>
class LowerCeiling {
 public:
  explicit LowerCeiling(size_t limit) : before_(Get()) { Set(limit); }
  ~LowerCeiling() { Set(before_); }
  LowerCeiling(const LowerCeiling&) = delete;
  LowerCeiling& operator=(const LowerCeiling&) = delete;

 private:
  size_t before_;
};

// The success-answer ceiling.
using LowerBodyCeiling = LowerCeiling<MaxBodyBytes, SetMaxBodyBytes>;
// The head's ceiling (and the trailers').
using LowerHeaderCeiling = LowerCeiling<MaxHeaderBytes, SetMaxHeaderBytes>;

// Reads the next request's head from the connection; false once the peer
// has gone.
inline bool ReadRequest(int fd) {
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Writes all of `s`; false once the peer has gone.
inline bool SendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Keeps the connection open until the client closes it.
inline void WaitForClose(int fd) {
  char buf[256];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

class HostileServer {
 public:
  // `request` is what arrived up to the end of the request's headers.
  using Writer = std::function<void(int fd, const std::string& request)>;

  explicit HostileServer(Writer w) : writer_(std::move(w)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HostileServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string URL(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Connections() const { return connections_; }

  // The header block of an answer with these lines.
  static std::string Head(std::string_view status, std::string_view headers = "") {
    return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers) +
           "Connection: close\r\n\r\n";
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      timeval limit{2, 0};  // a client that stops reading cannot hang the test
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      writer_(fd, request);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  Writer writer_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A chunked body that never ends, until the client goes.
inline void EndlessChunks(int fd, const std::string&) {
  if (!SendAll(fd, HostileServer::Head("200 OK", "Transfer-Encoding: chunked\r\n"))) return;
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  while (SendAll(fd, chunk)) {
  }
}

}  // namespace lib::net::testing

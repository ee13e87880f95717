// The fake deployment's server: routes, scripted answers and the request log.

#include "tests/fake/fake.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#ifndef CORVANE_FAKE_CERT_DIR
#error "CORVANE_FAKE_CERT_DIR must name the folder of the test certificates"
#endif

namespace fake {

using lib::base::Error;
using lib::base::Result;

namespace {

// The size test comes first because std::equal takes no end for `b` and would read past a shorter
// one. The casts matter too: std::tolower is undefined for a negative char other than EOF.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Decodes one name or value of a query: "a%2Fb+c" becomes "a/b c". A "%" without two hex digits
// after it is copied as it stands, so "5%" stays "5%", and std::stoi below is never given text it
// would throw on.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The address and port of one end of a socket, as text.
bool Endpoint(int fd, bool peer, std::string& addr, int& port) {
  // sockaddr_storage is large enough for either address family, and the family is read only after
  // the call has filled it in.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  // This also fails for descriptors that are not sockets and, when the peer is asked for, for a
  // listening socket. ShutdownSockets relies on that to pass over them.
  if (rc != 0) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  } else {
    return false;
  }
  addr = text;
  return true;
}

// Shuts down every socket of this process whose two ends `match`.
template <class F>
void ShutdownSockets(F match) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    // Skips the standard streams, and with them "." and "..", which std::atoi turns into 0.
    if (fd <= 2) continue;
    std::string laddr, raddr;
    int lport = 0, rport = 0;
    if (!Endpoint(fd, false, laddr, lport) || !Endpoint(fd, true, raddr, rport)) continue;
    // Shuts the socket down without closing it: the descriptor still belongs to whoever opened it,
    // and closing it here would let its number be reused while the owner goes on using it.
    if (match(laddr, lport, raddr, rport)) shutdown(fd, SHUT_RDWR);
  }
  closedir(dir);
}

// Closes the connection a request came on. The HTTP library gives a handler
// no socket, so the socket is found by its two addresses.
void DropConnection(const httplib::Request& req) {
  // A client in the same process has a socket for this connection too, but with the ends swapped.
  // With the server on 8080 and the client on 50000, only the server's socket has local port 8080
  // and remote port 50000, so the client sees its peer close.
  ShutdownSockets([&](const std::string&, int lport, const std::string& raddr, int rport) {
    return lport == req.local_port && rport == req.remote_port && raddr == req.remote_addr;
  });
}

// Ends the server's side of every open connection, so that workers waiting
// on idle kept-alive connections notice the stop at once.
void DropAllConnections(const std::string& host, int port) {
  ShutdownSockets([&](const std::string& laddr, int lport, const std::string&, int) {
    // The address is compared as text, so `host` must be written the way inet_ntop writes it, such
    // as 127.0.0.1. The listening socket has no peer and is not touched here.
    return lport == port && laddr == host;
  });
}

// One entry per pair of method and path, shared by Enqueue and Handle. Either part may be missing:
// an empty queue or a null handler makes Pick look further.
struct Route {
  std::string method;
  std::string path;
  std::deque<Answer> queue;
  Handler handler;
};

// Used for prefix handlers. HEAD is accepted by a GET entry, but GET is not accepted by a HEAD
// entry.
bool MethodMatches(std::string_view routeMethod, std::string_view method) {
  return routeMethod == "*" || routeMethod == method || (method == "HEAD" && routeMethod == "GET");
}

std::string CertDir() {
  return CORVANE_FAKE_CERT_DIR;
}

}  // namespace

// ---- Answer

Answer Answer::JSON(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

Answer Answer::Text(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.contentType = "text/plain; charset=utf-8";
  return a;
}

// Clearing the default content type is what keeps Serve from setting any content when the body is
// empty too.
Answer Answer::Empty(int status) {
  Answer a;
  a.status = status;
  a.contentType.clear();
  return a;
}

Answer Answer::Redirect(int status, std::string location) {
  Answer a = Empty(status);
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

Answer Answer::Drop() {
  Answer a;
  a.drop = true;
  return a;
}

Answer Answer::Stream(std::vector<std::string> lines, bool holdOpen, std::string contentType) {
  Answer a;
  a.stream = true;
  a.lines = std::move(lines);
  a.holdOpen = holdOpen;
  a.contentType = std::move(contentType);
  return a;
}

// Appends without replacing, so a name given twice is kept twice. The result refers to this
// answer, so a chain on a temporary has to be copied or passed on within the same statement.
Answer& Answer::WithHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Answer& Answer::WithDelay(std::chrono::milliseconds d) {
  delay = d;
  return *this;
}

// ---- LoggedRequest

std::string LoggedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

bool LoggedRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return EqualFold(h.first, name); });
}

// Walks the raw query pair by pair and decodes after splitting, so an escaped "&" or "=" stays
// part of its value. The first match wins. For "a=1&b&a=2", "a" gives "1" and "b" gives an empty
// string, the same as an absent name; for "x=p=q", "x" gives "p=q".
std::string LoggedRequest::Param(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    size_t eq = pair.find('=');
    if (Unescape(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1));
    }
  }
  return "";
}

// ---- Server

struct Server::Impl {
  Options options;
  std::unique_ptr<httplib::Server> svr;
  std::thread thread;
  int port = 0;

  // Guards the fields below it: the flags, the routes, prefixes and fallback, and the log. Those
  // above are set in Start before the serving thread runs.
  mutable std::mutex mu;
  // Signalled both by Stop and by ReleaseStreams, so each waiter checks its own condition again on
  // waking.
  std::condition_variable cv;
  // Set once by Stop and never cleared: a stopped server cannot be started again.
  bool stopping = false;
  // Counts the calls of ReleaseStreams. A held stream compares it with the value noted when its
  // request arrived.
  uint64_t releases = 0;
  std::vector<Route> routes;
  std::vector<std::pair<std::string, Handler>> prefixes;  // key: method + " " + prefix
  Handler fallback;
  std::vector<LoggedRequest> log;

  // Waits `d`; true when the server stops first.
  bool WaitStopping(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu);
    // With the predicate, a stop that came before the wait returns at once, and a wake-up by
    // ReleaseStreams does not cut the delay short.
    return cv.wait_for(lock, d, [&] { return stopping; });
  }

  // Queued answers first (exact method, then "*"), then standing handlers
  // (likewise), then the longest prefix, then the fallback.
  Answer Pick(const LoggedRequest& lr) {
    Handler chosen;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Four passes over the routes: queues by exact method, queues by "*" or GET for HEAD, then
      // handlers in the same two steps. A queued "*" answer therefore goes out before the standing
      // handler of the exact method.
      for (bool wantQueue : {true, false}) {
        for (bool exact : {true, false}) {
          for (Route& r : routes) {
            // A HEAD request is answered like a GET where it has no route of its own.
            bool other = r.method == "*" || (lr.method == "HEAD" && r.method == "GET");
            if (r.path != lr.path || (exact ? r.method != lr.method : !other)) continue;
            if (wantQueue && !r.queue.empty()) {
              // Taken out under the lock, so two requests arriving together never get the same
              // queued answer.
              Answer a = std::move(r.queue.front());
              r.queue.pop_front();
              return a;
            }
            if (!wantQueue && r.handler) {
              chosen = r.handler;
              break;
            }
          }
          if (chosen) break;
        }
        if (chosen) break;
      }
      if (!chosen) {
        size_t best = 0;
        for (const auto& [key, h] : prefixes) {
          // The method has no blank in it, so the first one ends it, and a prefix may contain
          // blanks itself.
          size_t sp = key.find(' ');
          std::string_view method = std::string_view(key).substr(0, sp);
          std::string_view prefix = std::string_view(key).substr(sp + 1);
          if (MethodMatches(method, lr.method) && lr.path.rfind(prefix, 0) == 0 &&
              prefix.size() >= best) {
            // For "/a/b/c", the prefix "/a/b/" (5) beats "/a/" (3) in whichever order they were
            // added. Because equal lengths pass the test, the later of two equal prefixes wins,
            // and an empty prefix can match with `best` still 0.
            best = prefix.size();
            chosen = h;
          }
        }
      }
      if (!chosen) chosen = fallback;
    }
    // Runs on a copy with the lock released, so a handler may call the server's own methods, such
    // as Enqueue or Requests, without deadlock. It may also run on several workers at once, so
    // state it shares needs its own lock.
    if (chosen) return chosen(lr);
    return Answer::JSON(404, R"({"detail":"Not Found"})");
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest lr;
    lr.method = req.method;
    // Splits the raw target instead of using the library's decoded path, so routes are matched
    // against the percent-encoding the client sent.
    size_t q = req.target.find('?');
    lr.path = req.target.substr(0, q);
    lr.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
        continue;  // the library's own notes, not sent by the client
      }
      lr.headers.emplace_back(k, v);
    }
    lr.body = req.body;
    lr.tls = options.tls;
    lr.remotePort = req.remote_port;
    uint64_t generation;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Logged before the answer is picked, so a handler finds its own request in the log, and a
      // test can see a request whose answer is still delayed or held open.
      log.push_back(lr);
      // Noted in the same locked step as the log entry: a test that sees the request in the log
      // and then calls ReleaseStreams is sure to release it, even if its lines are still being
      // written.
      generation = releases;
    }

    Answer a = Pick(lr);
    if (a.delay.count() > 0 && WaitStopping(a.delay)) {
      DropConnection(req);
      return;
    }
    if (a.drop && !a.stream) {
      DropConnection(req);
      res.status = 500;
      return;
    }
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    if (!a.stream) {
      // A body without a type goes out as application/octet-stream; an empty body with a type
      // still sends the type.
      if (!a.body.empty() || !a.contentType.empty()) {
        res.set_content(a.body, a.contentType.empty() ? "application/octet-stream" : a.contentType);
      }
      return;
    }
    // A stream is flushed line by line, so it must not pass through the
    // compressor, which would hold the lines back.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    // The library calls the provider after Serve has returned, so the answer is captured by value.
    // One call writes the whole stream.
    res.set_chunked_content_provider(
        a.contentType, [this, a, generation](size_t, httplib::DataSink& sink) {
          for (size_t i = 0; i < a.lines.size(); ++i) {
            if (a.lineDelay.count() > 0 && WaitStopping(a.lineDelay)) return false;
            if (a.onLine) a.onLine(i);
            std::string l = a.lines[i] + "\n";
            if (!sink.write(l.data(), l.size())) return false;
          }
          // Returning false without sink.done() ends the connection before the closing chunk, so
          // the client sees a cut-off body, not a complete one.
          if (a.drop) return false;
          if (a.holdOpen) {
            std::unique_lock<std::mutex> lock(mu);
            // If `releases` was 2 on arrival, the next ReleaseStreams makes it 3 and ends every
            // stream held since then. A request arriving afterwards notes 3 and waits for 4.
            cv.wait(lock, [&] { return stopping || releases != generation; });
            if (stopping) return false;
          }
          sink.done();
          return true;
        });
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  // The serving thread must be joined before `impl_` goes, since its handlers use it and
  // destroying a joinable std::thread ends the process.
  Stop();
}

Result<std::unique_ptr<Server>> Server::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (options.tls) {
    std::string cert = options.certFile.empty() ? CertFile() : options.certFile;
    std::string key = options.keyFile.empty() ? KeyFile() : options.keyFile;
    impl->svr = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    impl->svr = std::make_unique<httplib::Server>();
  }
  if (!impl->svr->is_valid()) return Error::New("fake: cannot load the server certificate");
  httplib::Server& s = *impl->svr;
  // Lets each small write of a streamed answer leave at once instead of being gathered with later
  // ones.
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(100000);
  // One worker per open connection, and a test's in-process runs leave their
  // kept-alive connections open until they time out: with the library's few
  // workers a new connection would wait seconds for one of them.
  s.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // The handlers keep a plain pointer. It stays good when the unique_ptr moves into the Server
  // below, because the Impl itself does not move.
  Impl* raw = impl.get();
  auto handler = [raw](const httplib::Request& req, httplib::Response& res) {
    raw->Serve(req, res);
  };
  // Each pattern matches every path, so routing is left to Pick. The library passes HEAD requests
  // to the GET handlers.
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);

  int port = options.port;
  if (port == 0) {
    port = s.bind_to_any_port(options.host);
  } else if (!s.bind_to_port(options.host, port)) {
    port = -1;
  }
  // Covers both ways of binding, as bind_to_any_port reports failure with a negative port.
  if (port <= 0) return Error::New("fake: cannot listen on " + options.host);
  impl->port = port;
  impl->thread = std::thread([raw] { raw->svr->listen_after_bind(); });
  // A stop before the accept loop runs would be lost, and Stop would wait for ever.
  for (int i = 0; i < 5000 && !raw->svr->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The constructor is private, so std::make_unique cannot be used here.
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

int Server::Port() const {
  return impl_->port;
}

std::string Server::BaseURL() const {
  return std::string(impl_->options.tls ? "https://" : "http://") + impl_->options.host + ":" +
         std::to_string(impl_->port);
}

std::string Server::UserMgmtURL() const {
  return URL(kUserMgmtPath);
}
std::string Server::CorvaneAPIURL() const {
  return URL(kCorvaneAPIPath);
}
std::string Server::StrellURL() const {
  return URL(kStrellPath);
}
std::string Server::URL(std::string_view path) const {
  return BaseURL() + std::string(path);
}

// Finds the route by the exact method text, so "*" and "GET" on one path have separate queues.
void Server::Enqueue(std::string method, std::string path, Answer answer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (Route& r : impl_->routes) {
    if (r.method == method && r.path == path) {
      r.queue.push_back(std::move(answer));
      return;
    }
  }
  Route r{std::move(method), std::move(path), {}, nullptr};
  r.queue.push_back(std::move(answer));
  impl_->routes.push_back(std::move(r));
}

void Server::Handle(std::string method, std::string path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (Route& r : impl_->routes) {
    if (r.method == method && r.path == path) {
      // Replaces an earlier handler of the route and leaves its queued answers in place.
      r.handler = std::move(handler);
      return;
    }
  }
  impl_->routes.push_back(Route{std::move(method), std::move(path), {}, std::move(handler)});
}

void Server::HandlePrefix(std::string method, std::string prefix, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->prefixes.emplace_back(method + " " + prefix, std::move(handler));
}

void Server::SetFallback(Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

std::vector<LoggedRequest> Server::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log;
}

size_t Server::Count(std::string_view method, std::string_view path) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Compares methods as they were sent: a HEAD request answered by a GET route does not count as a
  // GET.
  return static_cast<size_t>(std::count_if(
      impl_->log.begin(), impl_->log.end(),
      [&](const auto& r) { return (method == "*" || method == r.method) && r.path == path; }));
}

void Server::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Only the log is emptied; queued answers and handlers stay.
  impl_->log.clear();
}

void Server::ReleaseStreams() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Changed under the mutex so that a stream between testing its condition and going to sleep
    // cannot miss the notification.
    ++impl_->releases;
  }
  impl_->cv.notify_all();
}

void Server::Stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Makes a repeated call harmless, such as the destructor's after an explicit Stop.
    if (impl_->stopping) return;
    impl_->stopping = true;
  }
  // The order matters: waiting handlers are woken, the library stops accepting, idle connections
  // are shut down, and only then is the thread joined. The mutex is already released, as the woken
  // handlers need it to finish. A handler must not call Stop, since the join would wait for that
  // handler.
  impl_->cv.notify_all();
  impl_->svr->stop();
  DropAllConnections(impl_->options.host, impl_->port);
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::unique_ptr<Server> MustStart(Options options) {
  auto s = Server::Start(std::move(options));
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.error().Text().c_str());
    std::abort();
  }
  return std::move(*s);
}

Options HTTPS(std::string host) {
  Options o;
  o.host = std::move(host);
  o.tls = true;
  return o;
}

// The zeroed port in the address asks the system to choose a free one, and getsockname reads it
// back. Returns 0 if either call fails.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);  // the port stays free: nothing listens on it
  return port;
}

std::string CAFile() {
  return CertDir() + "/ca.pem";
}
std::string CertFile() {
  return CertDir() + "/server.pem";
}
std::string KeyFile() {
  return CertDir() + "/server.key";
}
std::string OtherCAFile() {
  return CertDir() + "/other-ca.pem";
}

namespace {

// `n` blanks as raw deflate blocks ended by a full flush: byte-aligned, and
// free of references to anything before them, so copies of it may follow
// one another in one stream.
std::string DeflatedBlanks(size_t n) {
  z_stream z{};
  // Negative window bits give raw deflate data without a zlib header or checksum, because
  // GzipOfBlanks writes the gzip header and trailer itself.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  const std::string blanks(n, ' ');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blanks.data()));
  z.avail_in = static_cast<uInt>(n);
  std::string out;
  char buf[1 << 16];
  // A full output buffer may mean that more is pending, so deflate is called again with the same
  // flush until it leaves room over. Z_FINISH is not used, so no block is marked as the last one.
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    deflate(&z, Z_FULL_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (z.avail_out == 0);
  deflateEnd(&z);
  return out;
}

}  // namespace

// Deflating a GiB takes seconds; the same mebibyte deflated once and
// repeated takes none, and inflates to the same blanks.
std::string GzipOfBlanks(size_t bytes) {
  // Every whole chunk reuses one deflated copy. For 2.5 MiB, two copies are appended and the
  // remaining 524288 blanks are deflated on their own; for 0 bytes, only the header, the final
  // block and the trailer are written.
  const size_t chunk = size_t{1} << 20;
  const std::string blanks(chunk, ' ');
  const uLong chunkCRC = crc32(0, reinterpret_cast<const Bytef*>(blanks.data()), chunk);
  const std::string deflated = DeflatedBlanks(chunk);
  std::string out("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);  // gzip header, no name or time
  out.reserve(10 + (bytes / chunk + 1) * deflated.size() + 10);
  uLong crc = crc32(0, nullptr, 0);
  for (size_t left = bytes / chunk; left > 0; --left) {
    out += deflated;
    // Gives the checksum of the joined text from the two checksums and the length of the second
    // part, without reading the blanks again.
    crc = crc32_combine(crc, chunkCRC, static_cast<z_off_t>(chunk));
  }
  if (const size_t rest = bytes % chunk; rest > 0) {
    out += DeflatedBlanks(rest);
    // The rest is shorter than one chunk, so `blanks` is long enough to be read for it.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(blanks.data()), static_cast<uInt>(rest));
  }
  // The copies hold no final block, so without this one a decoder would take the stream as
  // unfinished. The length is given because the string contains a NUL.
  out += std::string("\x03\0", 2);  // an empty final block
  // The gzip trailer is the checksum and then the length modulo 2^32, each with its lowest byte
  // first: a length of 1 MiB, 0x00100000, is written as 00 00 10 00.
  for (uint32_t word : {static_cast<uint32_t>(crc), static_cast<uint32_t>(bytes)}) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((word >> (8 * i)) & 0xff);
  }
  return out;
}

}  // namespace fake

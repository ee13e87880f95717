#pragma once

// The fake deployment: one loopback HTTP or HTTPS server that answers for
// the three services of a deployment under their service paths, from
// scripted answers, and logs every request.
//
//   auto srv = fake::Server::Start({});            // http://127.0.0.1:<port>
//   srv->Enqueue("GET", "/quillmont-strell/api/code/projects",
//                fake::Answer::JSON(503, R"({"detail":"busy"})"));
//   srv->Handle("GET", "/quillmont-strell/api/code/projects",
//               [](const fake::LoggedRequest&) { return fake::Answer::JSON(200, "{}"); });
//   ... run the code under test against srv->BaseURL() ...
//   EXPECT_EQ(srv->Count("GET", "/quillmont-strell/api/code/projects"), 2);
//
// A request is answered by the first queued answer of its route (method and
// raw path, without the query), else by the route's standing handler, else
// by the longest matching prefix handler, else by the fallback (404 with
// {"detail":"Not Found"}, the answer of a route the services do not serve).
// The method "*" matches every method. Only addresses of the loopback
// network are used; no name is ever resolved.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"

namespace fake {

// Service paths under a deployment's base URL.
inline constexpr std::string_view kUserMgmtPath = "/quillmont-users-api";
inline constexpr std::string_view kCorvaneAPIPath = "/quillmont-corvane-api";
inline constexpr std::string_view kStrellPath = "/quillmont-strell";

struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";  // empty: no Content-Type for an empty body
  std::vector<std::pair<std::string, std::string>> headers;
  // Waited before answering; a stop of the server ends the wait (and drops).
  std::chrono::milliseconds delay{0};
  // Closes the connection: before answering, or for a streamed answer after
  // its lines (the body is then cut off).
  bool drop = false;
  // A streamed body: `lines` written one by one, each followed by "\n" and
  // flushed at once, `lineDelay` apart; never compressed.
  bool stream = false;
  std::vector<std::string> lines;
  std::chrono::milliseconds lineDelay{0};
  // After the lines, keeps the stream open until ReleaseStreams() or Stop().
  bool holdOpen = false;
  // Called with a line's index just before the line is written (the
  // benchmarks time each line from there).
  std::function<void(size_t)> onLine;

  static Answer JSON(int status, std::string body);
  static Answer Text(int status, std::string body);
  static Answer Empty(int status);
  static Answer Redirect(int status, std::string location);
  static Answer Drop();
  static Answer Stream(std::vector<std::string> lines, bool holdOpen = false,
                       std::string contentType = "text/event-stream");
  Answer& WithHeader(std::string name, std::string value);
  Answer& WithDelay(std::chrono::milliseconds d);
};

struct LoggedRequest {
  std::string method;
  std::string path;   // raw, as sent: percent-encoding kept
  std::string query;  // raw, without the "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool tls = false;
  int remotePort = 0;  // the client's end of the connection

  // The first value of a header (letter case ignored); empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // A query parameter, decoded; empty when absent.
  std::string Param(std::string_view name) const;
};

using Handler = std::function<Answer(const LoggedRequest&)>;

struct Options {
  std::string host = "127.0.0.1";  // 127.0.0.2 for an address that is not local
  int port = 0;                    // 0: a free port
  bool tls = false;
  std::string certFile;  // empty: the test server certificate made by the build
  std::string keyFile;
};

class Server {
 public:
  static lib::base::Result<std::unique_ptr<Server>> Start(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const;
  // "http://127.0.0.1:<port>" (or https).
  std::string BaseURL() const;
  std::string UserMgmtURL() const;
  std::string CorvaneAPIURL() const;
  std::string StrellURL() const;
  // BaseURL() followed by `path`.
  std::string URL(std::string_view path) const;

  // One answer for the next request of the route; answers queue in order.
  void Enqueue(std::string method, std::string path, Answer answer);
  // The answer for every request of the route once its queue is empty.
  void Handle(std::string method, std::string path, Handler handler);
  // The answer for every request whose path starts with `prefix`.
  void HandlePrefix(std::string method, std::string prefix, Handler handler);
  // The answer for anything else.
  void SetFallback(Handler handler);

  // Every request so far, in the order they arrived.
  std::vector<LoggedRequest> Requests() const;
  // How many requests the route had (method "*": any method).
  size_t Count(std::string_view method, std::string_view path) const;
  void ClearRequests();
  // Lets every held-open stream end.
  void ReleaseStreams();
  // Stops serving: waits, held streams and delays end at once.
  void Stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Start for tests: the server, or the process ends with the reason on
// standard error (a test cannot go on without it).
std::unique_ptr<Server> MustStart(Options options = {});
// Options of a loopback HTTPS server.
Options HTTPS(std::string host = "127.0.0.1");
// A loopback port on which nothing listens, for refused connections.
int ClosedPort();

// The files of the test certificates written by the build.
std::string CAFile();       // the test CA that issued the server certificate
std::string CertFile();     // the server certificate: IP 127.0.0.1 and localhost
std::string KeyFile();      // its private key (a PEM file without certificates)
std::string OtherCAFile();  // a CA that issued nothing the server uses

// A gzip member whose text decodes to `bytes` blanks (valid JSON space):
// about a thousandth of that on the wire.
std::string GzipOfBlanks(size_t bytes);

// The small, consistent data set of corvane-fake (the library corvane_fake,
// over the server alone, corvane_fake_server): the three health probes,
// the current user and a few projects. With `apiKey` not empty, requests
// other than the probes need "Authorization: Bearer <apiKey>" (else 401);
// the probes answer without a key but refuse a wrong one.
//
// Work under way (validations, scans, chat turns, ...) moves on one step
// per read of it; with `pace` set it also moves on with time, one step per
// `pace` (zero: it has finished when first looked at), as the services do.
//
// `extraProjects` adds that many plain projects of the user (a commit of
// files each, nothing else), for lists long enough to page through.
//
// `branchReads`, when set, is the read of a changeset just pushed on which
// its branch shows up at the provider, whatever the pace: a provider slow to
// report it, which a re-sync shows at once.
struct DataOptions {
  std::optional<std::chrono::milliseconds> pace;
  int extraProjects = 0;
  int branchReads = 0;
};
void InstallDefaultData(Server& server, std::string apiKey = {}, DataOptions options = {});

}  // namespace fake

#pragma once

// A transport for the generated clients' tests: it records each request as
// it leaves the client and answers from a script, without any network.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "lib/net/http.h"

namespace clients_testing {

struct Recorder : lib::net::RoundTripper {
  struct Answer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
  };
  std::vector<lib::net::Request> requests;
  Answer answer;
  lib::base::Error fail;

  lib::base::Result<lib::net::Response> RoundTrip(lib::net::Request& req) override {
    requests.push_back(req);
    if (fail) return fail;
    lib::net::Response r;
    r.statusCode = answer.status;
    r.status =
        std::to_string(answer.status) + " " + std::string(lib::net::StatusText(answer.status));
    r.proto = "HTTP/1.1";
    if (!answer.contentType.empty()) r.header.Set("Content-Type", answer.contentType);
    r.body = lib::net::StringBody(answer.body);
    return r;
  }
};

// A generated client whose requests go to a Recorder. `make` is the
// client's NewAPIClient; the configuration comes from its NewConfiguration.
template <class APIClient, class Configuration>
struct RecordedClient {
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::shared_ptr<Configuration> cfg;
  std::shared_ptr<APIClient> client;

  RecordedClient(std::shared_ptr<Configuration> c, std::string baseURL,
                 std::shared_ptr<APIClient> (*make)(std::shared_ptr<Configuration>))
      : cfg(std::move(c)) {
    cfg->Servers = {{std::move(baseURL), "", {}}};
    cfg->HTTPClient = std::make_shared<lib::net::Client>();
    cfg->HTTPClient->transport = rec;
    client = make(cfg);
  }
  const lib::net::Request& Last() const { return rec->requests.back(); }
};

}  // namespace clients_testing

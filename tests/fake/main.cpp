// corvane-fake: the fake deployment as a program, serving the default data
// set, for end-to-end tests and for trying corvane by hand.
//
//   corvane-fake [--host 127.0.0.1] [--port 0] [--tls] [--api-key KEY]
//                [--pace MS] [--projects N] [--branch-reads N]
//                [--large-discovery VALUES [--seed N]] [--hostile KNOB[=N]]...
//
// --projects adds N plain projects, for lists long enough to page through.
// --branch-reads N: a branch just pushed shows up at the provider on the Nth
// read of its changeset (or on a re-sync), whatever the pace.
// --pace is how many milliseconds work under way (validations, scans, chat
// turns, plans, discovery runs) takes per step when nobody reads it
// (default 1500; 0 finishes it as soon as it is looked at, for tests).
//
// --large-discovery adds a discovery run of that many measurement values,
// drawn from the seed, for benchmarks (bench/discovery_export.sh).
// --hostile replaces some routes with a hostile answer (tests/fake/hostile.h).
//
// The first line on standard output is the base URL; the lines after it
// show how to point corvane at it. Runs until interrupted.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <pthread.h>

#include "tests/fake/data_large.h"
#include "tests/fake/fake.h"
#include "tests/fake/hostile.h"

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: corvane-fake [--host ADDR] [--port N] [--tls] [--api-key KEY] "
      "[--pace MS] [--projects N] [--branch-reads N] [--large-discovery VALUES [--seed N]] "
      "[--hostile KNOB[=N]]...\n");
  for (const fake::HostileKnob& k : fake::HostileKnobs()) {
    std::fprintf(stderr, "  --hostile %-16s %s\n", k.name.c_str(), k.what.c_str());
  }
  return 2;
}

// A whole decimal count from lo to hi.
bool countIn(const std::string& v, int lo, int hi, int& out) {
  try {
    size_t used = 0;
    int n = std::stoi(v, &used);
    if (used != v.size() || n < lo || n > hi) return false;
    out = n;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  fake::Options options;
  std::string apiKey;
  fake::DataOptions data;
  data.pace = std::chrono::milliseconds(1500);
  int largeValues = 0;
  uint64_t seed = 1;
  std::vector<std::string> hostile;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--host" && value(v)) {
      options.host = v;
    } else if (a == "--port" && value(v)) {
      try {
        options.port = std::stoi(v);
      } catch (...) {
        return Usage();
      }
    } else if (a == "--tls") {
      options.tls = true;
    } else if (a == "--pace" && value(v)) {
      try {
        size_t used = 0;
        long ms = std::stol(v, &used);
        if (used != v.size() || ms < 0) return Usage();
        data.pace = std::chrono::milliseconds(ms);
      } catch (...) {
        return Usage();
      }
    } else if (a == "--projects" && value(v)) {
      if (!countIn(v, 0, 100000, data.extraProjects)) return Usage();
    } else if (a == "--branch-reads" && value(v)) {
      if (!countIn(v, 1, 100000, data.branchReads)) return Usage();
    } else if (a == "--hostile" && value(v)) {
      hostile.push_back(v);
    } else if (a == "--api-key" && value(v)) {
      apiKey = v;
    } else if ((a == "--large-discovery" || a == "--seed") && value(v)) {
      try {
        if (a == "--seed") {
          seed = std::stoull(v);
        } else {
          largeValues = std::stoi(v);
        }
      } catch (...) {
        return Usage();
      }
    } else {
      return Usage();
    }
  }

  // The server's threads inherit a mask that blocks the stop signals, so
  // that only the wait below receives them.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  auto server = fake::Server::Start(options);
  if (!server.ok()) {
    std::fprintf(stderr, "corvane-fake: %s\n", server.error().Text().c_str());
    return 1;
  }
  fake::InstallDefaultData(**server, apiKey, data);
  if (largeValues > 0) fake::InstallLargeDiscovery(**server, largeValues, seed);
  for (const std::string& knob : hostile) {
    if (auto st = fake::InstallHostile(**server, knob); !st.ok()) {
      std::fprintf(stderr, "corvane-fake: %s\n", st.error().Text().c_str());
      return Usage();
    }
  }

  std::cout << (*server)->BaseURL() << "\n";
  std::cout << "# export CORVANE_BASE_URL=" << (*server)->BaseURL() << "\n";
  std::cout << "# export CORVANE_API_KEY=" << (apiKey.empty() ? "any-key" : "<the --api-key value>")
            << "\n";
  if (options.tls) std::cout << "# export CORVANE_SSL_CERT_FILE=" << fake::CAFile() << "\n";
  std::cout << std::flush;

  int sig = 0;
  sigwait(&stops, &sig);
  (*server)->Stop();
  return 0;
}

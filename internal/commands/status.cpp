// `corvane status`: the deployment's addresses, reachability and the key.

#include "internal/commands/status.h"

#include <algorithm>
#include <optional>

#include "internal/cliio/cliio.h"
#include "internal/commands/configcmd.h"
#include "internal/commands/kit/kit.h"
#include "internal/commands/shell.h"
#include "internal/commands/tls.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/transport.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"
#include "lib/net/http.h"

namespace commands {

using lib::base::Error;
using lib::base::Errorf;
using lib::base::Ok;
using lib::base::Sprintf;
using lib::base::Status;
using lib::cli::Command;

namespace {

// Probes the health endpoints of three services one after another, turns each answer into a
// verdict, and decides from the verdicts whether the API key was accepted. runStatus loads the
// configuration, settles whether the key may be sent, fills one list of probe results and writes
// the report as JSON or as titled sections. authVerdict, rejectedBy, the row printers and the
// choice of the exit error all read that same list, so they agree with each other. The exit error
// is picked after the report is written, so a failing deployment is still described in full.
constexpr size_t kMaxHealthBody = 1 << 20;
constexpr auto kStatusProbeTimeout = std::chrono::seconds(5);

// The comparison is exact, so a caller that wants to ignore case lowers the word first, as
// verdict() does.
bool In(std::string_view word, std::initializer_list<std::string_view> set) {
  for (std::string_view w : set) {
    if (word == w) return true;
  }
  return false;
}

// Whether the body is a health document: a JSON object (or null) whose
// "status", when present, is text.
bool ReadHealth(const std::string& body, std::string* status) {
  auto doc = lib::json::Parse(body);
  if (!doc.ok()) return false;
  // A null body, like an object without "status", passes and leaves *status untouched. verdict()
  // then sees an empty HealthStatus and takes a 2xx answer as ok.
  if (doc->is_null()) return true;
  if (!doc->is_object()) return false;
  const nlohmann::json* s = lib::json::Find(*doc, "status");
  if (!s || s->is_null()) return true;
  // A status that is not text, such as 5, disqualifies the whole body, so a 200 carrying it ends
  // as "no health endpoint".
  if (!s->is_string()) return false;
  *status = s->get<std::string>();
  return true;
}

}  // namespace

// The checks go from the outside in and the first that applies wins, so their order matters. A 503
// whose body says "ok" is unhealthy because the HTTP code is judged before the body, and a 403
// with an HTML body is unauthorized because AnsweredJSON is looked at later.
std::string serviceStatus::verdict() const {
  if (!Reachable) return "unreachable";
  if (HTTPStatus == 401 || HTTPStatus == 403) return "unauthorized";
  if (HTTPStatus < 200 || HTTPStatus > 299) return "unhealthy";
  if (!AnsweredJSON) return "no health endpoint";
  std::string lower = lib::base::ToLower(HealthStatus);
  if (In(lower, {"warn", "warning", "degraded"})) return "degraded";
  // A word outside both lists counts as unhealthy: "down" lands here, and so would a new word a
  // service starts to use. An absent or empty status gives no bad news and falls through to ok.
  if (!HealthStatus.empty() && !In(lower, {"up", "pass", "ok"})) return "unhealthy";
  return "ok";
}

// Failures are recorded in the result, not returned. An address that does not parse or a request
// that fails leaves Reachable false, with err kept for wrapping into the exit error and Error for
// printing.
serviceStatus checkServiceHealth(const std::string& name, const std::string& url,
                                 const std::string& path, const std::string& apiKey,
                                 const lib::base::Context& ctx) {
  serviceStatus s;
  s.Name = name;
  // Only the request sees a password in the address; the report shows xxxxx.
  s.URL = config::RedactedURL(url);
  const std::string probe = lib::base::TrimRight(url, "/") + path;
  s.ProbeURL = config::RedactedURL(probe);
  auto fail = [&](const Error& e) {
    s.err = e;
    s.Error = e.Text();
  };
  auto parsed = lib::net::ParseURL(probe);
  if (!parsed.ok()) {
    fail(parsed.error());
    return s;
  }
  lib::net::Request req;
  req.method = "GET";
  req.url = *parsed;
  req.ctx = ctx;
  if (!apiKey.empty()) req.header.Set("Authorization", "Bearer " + apiKey);
  lib::net::Client client{corvane::Transport(), kStatusProbeTimeout, nullptr};
  auto resp = client.Do(req);
  if (!resp.ok()) {
    fail(resp.error());
    return s;
  }
  // An HTTP answer of any code counts as reachable, a 401 or 500 too. From here on the verdict
  // rests on the code and the body.
  s.Reachable = true;
  s.HTTPStatus = resp->statusCode;
  s.sameOrigin = lib::net::SameOrigin(resp->url, *parsed);
  std::string body;
  // Each read asks for no more than what is left of the 1 MiB, so the body cannot grow past the
  // cap. A document cut off there before its closing brace fails to parse and counts as no health
  // document.
  while (body.size() < kMaxHealthBody) {
    auto chunk = resp->body->Read(kMaxHealthBody - body.size());
    if (!chunk.ok()) {
      // The body broke off after the headers had come. The error is kept, but Reachable stays
      // true, so the verdict comes from the code and from whatever was read so far.
      fail(chunk.error());
      break;
    }
    if (chunk->empty()) break;
    body += *chunk;
  }
  resp->body->Close();
  s.AnsweredJSON = ReadHealth(body, &s.HealthStatus);
  return s;
}

// One refusal outweighs any number of acceptances, because the loop returns on it at once.
// Verdicts of ok and unauthorized give "rejected", ok and unreachable give "ok", and unhealthy
// with unreachable give "unverified", since neither shows that the key was taken. A null cfg or an
// empty key is settled before the probes are looked at.
std::string authVerdict(const config::Config* cfg, const std::vector<serviceStatus>& probes) {
  if (!cfg || cfg->APIKey.empty()) return "missing";
  bool accepted = false;
  for (const auto& p : probes) {
    if (!p.sameOrigin) continue;  // another host's answer, given without the key
    std::string v = p.verdict();
    if (v == "unauthorized") return "rejected";
    if (v == "ok" || v == "degraded") accepted = true;
  }
  return accepted ? "ok" : "unverified";
}

// Tests the same two conditions under which authVerdict answers "rejected", so after that answer
// the list holds at least one name. Change both together.
std::string rejectedBy(const std::vector<serviceStatus>& probes) {
  std::vector<std::string> names;
  for (const auto& p : probes) {
    if (p.sameOrigin && p.verdict() == "unauthorized") names.push_back(p.Name);
  }
  return names.empty() ? "No service" : lib::base::Join(names, ", ");
}

// Works on the error's text, not its type, so the names here must stay the same as those the
// configuration errors carry.
bool notConfigured(const Error& err) {
  const std::string& t = err.Text();
  return lib::base::Contains(t, "USER_MGMT_URL") || lib::base::Contains(t, "CORVANE_API_URL") ||
         lib::base::Contains(t, "STRELL_URL");
}

namespace {

// Nothing set but the key and the three service URLs: the one setting that
// gives all three is the one to name.
Error byBaseURL(const Error& err) {
  // An error of another type, or one that config::Incomplete turns down, goes back as it came.
  const auto* missing = lib::base::As<config::ValidationErrors>(err);
  if (!missing || !config::Incomplete(err)) return err;
  const std::vector<std::string> urls = {"USER_MGMT_URL", "CORVANE_API_URL", "STRELL_URL"};
  config::ValidationErrors named;
  size_t found = 0;
  // Folds the URL entries into one: the first found is replaced in its place by CORVANE_BASE_URL,
  // later ones are dropped, and other entries keep their order. USER_MGMT_URL, CORVANE_API_URL,
  // STRELL_URL and CORVANE_API_KEY come out as CORVANE_BASE_URL and CORVANE_API_KEY.
  for (const config::ValidationError& e : *missing) {
    if (std::find(urls.begin(), urls.end(), e.Field) == urls.end()) {
      named.push_back(e);
    } else if (++found == 1) {
      named.push_back(
          {"CORVANE_BASE_URL", std::string(config::kRequiredNotSet) +
                                   " (it gives USER_MGMT_URL, CORVANE_API_URL and "
                                   "STRELL_URL; 'corvane login --url <url>' stores it)"});
    }
  }
  // The folded list is used only when the three URLs were all named. With just STRELL_URL in the
  // error, found is 1 and the original error stands, as it already names the one setting to add.
  if (found != urls.size()) return err;
  return named.ToError();
}

// A row whose value opens with a status badge. The badge is styled already,
// so the row is written as it stands instead of being cleaned of the badge's
// escape sequences; the whole value is in the value style.
void printBadgeRow(std::string_view label, std::string_view word, std::string_view rest = "") {
  cliio::PrintLabelStyled(
      label, cliio::ValueStyle.Render(cliio::StatusBadge(word) + cliio::SafeLine(rest)));
}

void printServiceDebug(const serviceStatus& p) {
  if (!kit::globals().debug) return;
  std::string note = "    → " + p.ProbeURL;
  if (p.HTTPStatus != 0) {
    note += Sprintf(" (HTTP %d", p.HTTPStatus);
    if (!p.HealthStatus.empty()) note += ", status " + p.HealthStatus;
    note += ")";
  }
  cliio::PrintMuted(note);
}

void printServiceStatus(const serviceStatus& p) {
  std::string v = p.verdict();
  // This comes before the verdict rows because after a redirect to another origin the code and
  // body describe that other host, not the service named in the row.
  if (!p.sameOrigin && v != "unreachable") {
    printBadgeRow(p.Name, "warning", " redirected");
    cliio::PrintMuted(
        Sprintf("    → %s sent the probe to another host, so the key was not checked", p.ProbeURL));
    return;
  }
  if (v == "ok") {
    printBadgeRow(p.Name, "ok");
    printServiceDebug(p);
  } else if (v == "degraded") {
    printBadgeRow(p.Name, "warning", " " + v);
    cliio::PrintMuted(Sprintf("    → reported status %s", p.HealthStatus));
    printServiceDebug(p);
  } else if (v == "unhealthy") {
    printBadgeRow(p.Name, "error", " " + v);
    if (!p.HealthStatus.empty())
      cliio::PrintMuted(Sprintf("    → reported status %s", p.HealthStatus));
    printServiceDebug(p);
  } else if (v == "unreachable") {
    printBadgeRow(p.Name, "error", " " + v);
    cliio::PrintMuted(Sprintf("    → %s", p.Error));
  } else if (v == "unauthorized") {
    printBadgeRow(p.Name, "warning", " " + v);
    printServiceDebug(p);
  } else {  // no health endpoint
    printBadgeRow(p.Name, "error", " " + v);
    cliio::PrintMuted(Sprintf("    → %s answered, but not with a health document", p.ProbeURL));
    printServiceDebug(p);
  }
}

// A loaded configuration may have no BaseURL when the service URLs are set one by one. The address
// is redacted here because the result also goes into the login hint and the exit error.
std::string baseSummary(const config::Config* cfg) {
  if (!cfg) return "not set";
  if (cfg->BaseURL.empty()) return "not set (derived from per-service URLs)";
  return config::RedactedURL(cfg->BaseURL);
}

Status runStatus(Command& cmd, const lib::cli::Args&) {
  kit::RunState state = kit::GetConfig();
  // cfg is borrowed from state and must not be used beyond it. When it is null no probe runs, and
  // the report shows the load error instead.
  const config::Config* cfg = state.cfg.get();

  Error withheld;
  std::string insecure;
  std::vector<serviceStatus> probes;
  if (cfg) {
    insecure = cfg->InsecureURL();
    // A refused address does not stop the probes. They go out with an empty key, so reachability
    // is still reported while the key stays unsent, and the error is held back until the report is
    // written.
    if (Status s = config::AssertURLAllowed(insecure, kit::allowInsecureHTTP(cmd, cfg)); !s.ok()) {
      withheld = s.error();
    }
    std::string key = withheld ? "" : cfg->APIKey;
    const lib::base::Context& ctx = cmd.Ctx();
    probes.push_back(
        checkServiceHealth("User Management", cfg->UserMgmtURL, "/monitoring/health", key, ctx));
    probes.push_back(
        checkServiceHealth("Corvane API", cfg->CorvaneAPIURL, "/api/health/ready", key, ctx));
    probes.push_back(checkServiceHealth("Strell", cfg->StrellURL, "/monitoring/health", key, ctx));
    // Interrupted: the probes that did not run are no finding about the deployment.
    if (Error ended = ctx.Err()) return ended;
  }
  std::string auth = authVerdict(cfg, probes);
  // These probes ran without the key, so whatever authVerdict made of them says nothing about it
  // and is replaced. A missing key stays "missing", as there was nothing to hold back.
  if (withheld && auth != "missing") auth = "not sent";

  std::string env = config::ActiveEnvName();
  bool showEnv = !env.empty() && env != config::kDefaultEnvName;
  std::string certFile = sslCertFilePath(cmd);
  auto verify = sslVerify(cmd);

  if (cliio::jsonOutput) {
    cliio::Object doc;
    doc.Set("authStatus", auth).Set("authenticated", auth == "ok").Set("configOk", cfg != nullptr);
    if (cfg) {
      doc.Set("baseUrl", config::RedactedURL(cfg->BaseURL)).Set("sslCertFile", certFile);
      if (verify.ok()) doc.Set("sslVerify", *verify);
    } else {
      doc.Set("configError", state.err.Text());
    }
    if (showEnv) doc.Set("environment", env);
    std::optional<std::vector<serviceStatus>> services;
    // Left unset when no probe ran, which keeps that case apart from a list of results.
    if (!probes.empty()) services = probes;
    doc.Set("services", services);
    TRY(cliio::EmitJSON(doc));
  } else {
    std::ostream& out = cliio::Stdout();
    cliio::PrintTitle("Configuration");
    if (showEnv) cliio::PrintLabelValue("Environment", env);
    if (!cfg) {
      printBadgeRow("Status", "error");
      cliio::PrintMuted(notConfigured(state.err)
                            ? "Not logged in. Connect with: corvane login --url <url>"
                            : state.err.Text());
    } else {
      printBadgeRow("Status", "ok");
      cliio::PrintLabelValue("Config file", cfg->SourceFiles.empty()
                                                ? "none (environment only)"
                                                : lib::base::Join(cfg->SourceFiles, ", "));
      cliio::PrintLabelValue("Base URL", baseSummary(cfg));
      cliio::PrintLabelValue("CA Certificates", certFile.empty() ? "system roots only" : certFile);
      // The row appears only when the setting could be read and is off. A failed sslVerify adds no
      // row here and no field in the JSON.
      if (verify.ok() && !*verify) {
        printBadgeRow("TLS Verification", "warning", " off (" + sslVerifyOffSource(cmd) + ")");
      }
      cliio::PrintLabelValue("User Management", config::RedactedURL(cfg->UserMgmtURL));
    }
    out << "\n";
    cliio::PrintTitle("Authentication");
    std::string masked = cfg ? maskToken(cfg->APIKey) : "";
    if (auth == "ok") {
      printBadgeRow("Status", "ok");
      cliio::PrintLabelValueMuted("API Key", masked);
    } else if (auth == "not sent") {
      printBadgeRow("Status", "error", " not sent");
      cliio::PrintLabelValueMuted("API Key", masked);
      cliio::PrintMuted("    → " + config::RedactedURL(insecure) +
                        " is plain HTTP, so the key was not sent or checked.");
      cliio::PrintMuted(
          "      Use https, or pass --allow-insecure-http if plain HTTP is what you want.");
    } else if (auth == "rejected") {
      printBadgeRow("Status", "error", " rejected");
      cliio::PrintLabelValueMuted("API Key", masked);
      cliio::PrintMuted("    → " + rejectedBy(probes) +
                        " rejected this key. It may belong to another deployment:");
      cliio::PrintMuted("      run: corvane login --url " + baseSummary(cfg));
    } else if (auth == "unverified") {
      printBadgeRow("Status", "warning", " unverified");
      cliio::PrintLabelValueMuted("API Key", masked);
      cliio::PrintMuted("    → no service could be reached, so the key was not checked");
    } else {
      printBadgeRow("Status", "error");
      cliio::PrintMuted(
          "Run 'corvane login' to store a key, or set CORVANE_API_KEY in the environment.");
    }
    out << "\n";
    cliio::PrintTitle("API Services");
    for (const auto& p : probes) printServiceStatus(p);
  }

  // The report is out by now, and the rest only picks the exit error. The first match wins: a load
  // error, then no service reachable, then the state of the key.
  if (state.err) return Errorf("configuration invalid: %w", byBaseURL(state.err));
  // Starts as false for an empty list, so having no probes is not taken for an outage.
  bool allUnreachable = !probes.empty();
  std::vector<Error> causes;
  for (const auto& p : probes) {
    if (p.verdict() != "unreachable") allUnreachable = false;
    if (p.err) causes.push_back(p.err);
  }
  if (allUnreachable) {
    return Error::Wrap("no Corvane service could be reached at " + baseSummary(cfg), causes);
  }
  if (auth == "missing") return Errorf("not authenticated: run 'corvane login --url <url>'");
  if (auth == "not sent") return withheld;
  if (auth == "rejected") return corvane::ErrUnauthorized;
  // A degraded or unhealthy service, or a key that could not be checked, shows in the report but
  // does not fail the command as long as one service answered.
  return Ok();
}

}  // namespace

// Built on the first call and kept for the life of the process, so callers share one object and
// must not delete it.
Command& statusCmd() {
  static Command* cmd = [] {
    auto* c = new Command("status", "Show configuration status");
    c->long_ = "Displays the current configuration status.";
    c->args = lib::cli::NoArgs();
    c->run = runStatus;
    return c;
  }();
  return *cmd;
}

}  // namespace commands

// Error classification and wording of the services' answers.

#include "internal/corvane/errors.h"

#include "clients/runtime/client.h"
#include "internal/corvane/writeerrors.h"
#include "lib/base/context.h"
#include "lib/base/fmt.h"
#include "lib/base/redact.h"
#include "lib/base/strconv.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"
#include "lib/net/http.h"

namespace corvane {

using lib::base::Error;

using lib::base::As;
using lib::base::Is;

// A namespace-scope const is local to its file unless declared extern first, so these definitions
// depend on the included header for their external linkage. HumanizeError starts from an error's
// text, so the wording here can reach users.
const Error ErrUnauthorized = Error::New("the stored API key was rejected");
const Error ErrNotFound = Error::New("not found");
const Error ErrEmptyResponse = Error::New("the server returned no data");
const Error ErrWaitTimeout = Error::New("timed out waiting for operation to complete");
const Error ErrWaitingForUser = Error::New("waiting for an answer");
const Error ErrRunnerFleetUnavailable = Error::New("could not list runners");
const Error ErrStatsNotPerValidation =
    Error::New("this strell cannot report a validation's own measurements");
const Error errInterruptMissing = Error::New(
    "the agent ended its turn expecting an approval card, but none was recorded - the turn "
    "cannot be resolved from the CLI or the UI");

// Both newStatusError and cleanAPIError quote bodies through this function, which masks as well as
// shortens; a new message that quotes a body needs the same step.
std::string shortBodyText(std::string_view text) {
  return lib::base::MaskAndCut(text, kShortBodyBytes, kShortBodyBytes, "…");
}

// The payload keeps the whole body while only the text is shortened, so later code can still read
// the full answer through As<statusError>.
Error newStatusError(std::string op, int status, std::string body) {
  statusError e{std::move(op), status, std::move(body)};
  // Must be formatted before the return below moves e away, since it reads all three members.
  std::string text =
      lib::base::Sprintf("%s: status %d, body: %s", e.op, e.status, shortBodyText(e.body));
  return Error::WithPayload(std::move(text), std::move(e));
}

// The result owns copies of both strings, so it stays usable after err is gone.
std::optional<openAPIError> findOpenAPIError(const Error& err) {
  if (const auto* g = As<runtime::GenericOpenAPIError>(err)) {
    return openAPIError{g->Error(), g->Body()};
  }
  return std::nullopt;
}

int APIStatusCode(const Error& err) {
  // A statusError wins over an operation error in the same chain, and its status is returned
  // without a range check.
  if (const statusError* s = As<statusError>(err)) return s->status;
  if (auto api = findOpenAPIError(err)) {
    if (api->text.size() < 3) return 0;
    int code = 0;
    // "404 Not Found" builds 4, 40, 404; "4x4" stops at the letter and gives 0. "099" reads as 99
    // and fails the range test below.
    for (int i = 0; i < 3; ++i) {
      char c = api->text[i];
      if (c < '0' || c > '9') return 0;
      code = code * 10 + (c - '0');
    }
    if (code >= 100 && code <= 599) return code;
  }
  return 0;
}

// The comparison is exact and case-sensitive: a 404 with {"detail":"Not Found"} matches, one with
// {"detail":"Run not found"} does not. A 404 known only from a statusError gives false, as there
// is no operation error to read a body from.
bool IsMissingRoute(const Error& err) {
  if (APIStatusCode(err) != 404) return false;
  auto api = findOpenAPIError(err);
  return api && bodyDetails(api->body) == "Not Found";
}

std::string APIErrorCode(const Error& err) {
  auto api = findOpenAPIError(err);
  if (!api) return "";
  auto body = parseStrellErrorBody(api->body);
  // An unparsable body gives the same empty text as an error without a body, so callers cannot
  // tell the two apart.
  return body.ok() ? body->error_code : "";
}

bool Recoverable(const Error& err) {
  if (Is(err, lib::base::ErrCanceled) || Is(err, ErrUnauthorized)) return false;
  // Errors without a status give 0 here and so count as recoverable, as do statuses such as 404
  // and 500.
  int code = APIStatusCode(err);
  return code != 401 && code != 403;
}

// Walks the whole tree of causes with an explicit stack, because an error may have several causes
// and the certificate failure can sit under any of them.
bool isCertificateError(const Error& err) {
  std::vector<const Error*> stack{&err};
  while (!stack.empty()) {
    const Error* e = stack.back();
    stack.pop_back();
    if (const auto* te = e->Payload<lib::net::TransportError>();
        te && te->kind == lib::net::TransportFailure::kCertificate) {
      return true;
    }
    for (const Error& c : e->Causes()) stack.push_back(&c);
  }
  // Fallback for failures that carry no TransportError payload: the outermost text is searched for
  // known phrases, case-sensitively.
  const std::string& text = err.Text();
  return lib::base::Contains(text, "certificate signed by unknown authority") ||
         lib::base::Contains(text, "x509: ") ||
         lib::base::Contains(text, "tls: failed to verify certificate");
}

std::string withTLSHint(const std::string& text) {
  return text +
         "\n\nThe deployment's certificate is not trusted. If an internal certificate"
         " authority issued it, pass --ssl-cert-file <pem> (or set CORVANE_SSL_CERT_FILE),"
         " which `corvane login` then stores. Do not set CORVANE_SSL_VERIFY=false: it sends"
         " your API key to whatever answers.";
}

std::string HumanizeError(const Error& err) {
  std::string text = err.Text();
  // The empty check matters: find("") succeeds at 0, so an empty status text would put a stray
  // explanation in front of the message.
  if (auto api = findOpenAPIError(err); api && !api->text.empty()) {
    // Replacing in place keeps the callers' prefixes: "failed to get run: 404 Not Found" with the
    // detail "Run not found" becomes "failed to get run: 404 Not Found: Run not found". If a
    // wrapper altered the status text, nothing is replaced.
    if (size_t at = text.find(api->text); at != std::string::npos) {
      text.replace(at, api->text.size(), cleanAPIError(*api));
    }
  }
  if (isCertificateError(err)) text = withTLSHint(text);
  return text;
}

// Cuts at the first space only, so "404 Not Found" gives "Not Found"; a line without a space comes
// back whole.
std::string statusText(std::string_view statusLine) {
  size_t sp = statusLine.find(' ');
  return std::string(sp == std::string_view::npos ? statusLine : statusLine.substr(sp + 1));
}

std::string cleanAPIError(const openAPIError& e) {
  std::string status = e.text;
  size_t cut = e.text.find_first_of("(\n");
  // "502 Bad Gateway\n..." is reduced to "502 Bad Gateway". A cut at position 0 would leave no
  // status, so such text is kept whole.
  if (cut != std::string::npos && cut > 0) status = lib::base::TrimSpace(e.text.substr(0, cut));
  std::string details = shortBodyText(bodyDetails(e.body));
  // Avoids repeats such as "404 Not Found: Not Found", ignoring case.
  if (details.empty() || lib::base::EqualFold(details, status) ||
      lib::base::EqualFold(details, statusText(status))) {
    return status;
  }
  return status + ": " + details;
}

namespace {

// A JSON value read as Go reads it into a string: only a string (or null) fits.
std::string StringOf(const nlohmann::json* v) {
  // Accepts a null pointer, so the result of Find can be passed straight in when the key is
  // absent.
  return v && v->is_string() ? v->get<std::string>() : "";
}

// A member of an object that must be a string, as a Go struct field reads it.
std::string StringMember(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return "";
  return StringOf(lib::json::Find(v, key));
}

std::string LocItem(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  // The unsigned test comes first because is_number_integer is also true for unsigned values, and
  // those above the int64_t maximum would not survive the signed branch.
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) return lib::base::FormatFloat(v.get<double>(), 'g', -1, 64);
  return v.dump();  // any other form: its JSON text
}

// Takes a plain string or an array of objects: [{"loc":["body","items",0],"msg":"field required"}]
// gives "field required (at body.items.0)". Entries without a usable msg are skipped, so they do
// not hide the others.
std::string DetailMessages(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_array()) return "";
  std::vector<std::string> messages;
  for (const nlohmann::json& item : v) {
    if (!item.is_object()) continue;
    const nlohmann::json* msg = lib::json::Find(item, "msg");
    if (!msg || !msg->is_string() || msg->get<std::string>().empty()) continue;
    std::string m = msg->get<std::string>();
    const nlohmann::json* loc = lib::json::Find(item, "loc");
    if (loc && loc->is_array() && !loc->empty()) {
      std::vector<std::string> parts;
      for (const nlohmann::json& p : *loc) parts.push_back(LocItem(p));
      m = lib::base::Sprintf("%s (at %s)", m, lib::base::Join(parts, "."));
    }
    messages.push_back(std::move(m));
  }
  return lib::base::Join(messages, "; ");
}

}  // namespace

std::string detailMessages(std::string_view rawJSON) {
  auto doc = lib::json::Parse(rawJSON);
  return doc.ok() ? DetailMessages(*doc) : "";
}

// Tries detail, error.message, content.msg, errors and message in that order; the first non-empty
// text wins, and a member of an unexpected type falls through to the next.
std::string bodyDetails(std::string_view body) {
  auto doc = lib::json::Parse(body);
  if (!doc.ok() || !doc->is_object()) return "";
  const nlohmann::json* message = lib::json::Find(*doc, "message");
  // A message of another type rejects the whole body, even beside a readable detail:
  // {"message":5,"detail":"x"} gives empty text. Absent or null passes.
  if (message && !message->is_string() && !message->is_null()) return "";
  if (const nlohmann::json* d = lib::json::Find(*doc, "detail")) {
    if (std::string s = DetailMessages(*d); !s.empty()) return s;
  }
  if (const nlohmann::json* e = lib::json::Find(*doc, "error")) {
    if (std::string s = StringMember(*e, "message"); !s.empty()) return s;
  }
  if (const nlohmann::json* c = lib::json::Find(*doc, "content")) {
    if (std::string s = StringMember(*c, "msg"); !s.empty()) return s;
  }
  if (std::string s = StringOf(lib::json::Find(*doc, "errors")); !s.empty()) return s;
  return StringOf(message);
}

}  // namespace corvane

// Tests of the error classification and wording.

#include "internal/corvane/errors.h"

#include <gtest/gtest.h>

#include "clients/runtime/client.h"
#include "internal/corvane/writeerrors.h"
#include "lib/base/context.h"
#include "lib/base/fmt.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"
#include "lib/net/http.h"

namespace corvane {

using lib::base::Error;
namespace {

using lib::base::Errorf;

// A generated operation's error as the runtime makes it.
Error OpErr(std::string text, std::string body) {
  // The payload takes the body before the text, the reverse of this function's parameters. Both
  // are strings, so swapping them would still compile.
  runtime::GenericOpenAPIError payload{body, text, {}};
  return Error::WithPayload(text, payload);
}

// Builds the two layers of a failed request: an inner error whose payload holds the failure kind,
// and a URL error around it. The inner error is passed as the cause, and its text is repeated
// after the Get prefix, so both the kind and the wording can be found from the outer error.
Error TransportErr(lib::net::TransportFailure kind, std::string text, std::string op = "") {
  Error inner = Error::WithPayload(text, lib::net::TransportError{kind, op, false, false});
  lib::net::URLError ue{"Get", "https://api.test/x"};
  return Error::WithPayload("Get \"https://api.test/x\": " + text, ue, {inner});
}

// Starts with a blank line because it is appended straight to an error's text, with no separator
// added by the tests.
const std::string kHint =
    "\n\nThe deployment's certificate is not trusted. If an internal certificate authority issued "
    "it, pass --ssl-cert-file <pem> (or set CORVANE_SSL_CERT_FILE), which `corvane login` then "
    "stores. Do not set CORVANE_SSL_VERIFY=false: it sends your API key to whatever answers.";

struct Case {
  std::string name;
  Error err;
  std::string text;  // HumanizeError
  // 0 when the error yields no HTTP status, as for transport failures and sentinels.
  int status;        // APIStatusCode
  bool recoverable;
};

// Each row puts one error through all three functions, so wording, status and recoverability are
// checked together. The rows that are not recoverable are the 401 and 403 answers, the
// rejected-key sentinel and the cancellation; a passed deadline, a 404 and a 500 all stay
// recoverable.
TEST(ErrorsTest, HumanizeAndClassify) {
  // Five entries, of which three give a message. The one with an empty msg and the bare string are
  // skipped, the number 0 in a loc becomes a path part (query.page.0), and an empty loc adds no
  // "(at ...)".
  const std::string validation =
      R"({"detail":[{"loc":["body","name"],"msg":"Field required","type":"missing"},)"
      R"({"loc":["query","page",0],"msg":"bad page"},{"msg":""},"junk",{"loc":[],"msg":"plain"}]})";
  // Several rows fix which body member supplies the details: detail wins over error, and error
  // over content. A message of the wrong type drops the details altogether, even with a valid
  // detail beside it. Details that repeat the status phrase are left out whatever their case, so
  // "forbidden" adds nothing to "403 Forbidden".
  Case cases[] = {
      {"validation",
       Errorf("failed to create project: %w",
              OpErr("422 Unprocessable Entity  ([{...}])", validation)),
       "failed to create project: 422 Unprocessable Entity: Field required (at body.name); bad "
       "page "
       "(at query.page.0); plain",
       422, true},
      {"missing route",
       Errorf("failed to list skills: %w", OpErr("404 Not Found", R"({"detail":"Not Found"})")),
       "failed to list skills: 404 Not Found", 404, true},
      {"missing object",
       Errorf("failed to list projects: %w",
              OpErr("404 Not Found", R"({"detail":"Project p1 does not exist"})")),
       "failed to list projects: 404 Not Found: Project p1 does not exist", 404, true},
      {"not JSON", OpErr("500 Internal Server Error", "<html>oops</html>"),
       "500 Internal Server Error", 500, true},
      {"error.message", OpErr("400 Bad Request", R"({"error":{"message":"bad branch"}})"),
       "400 Bad Request: bad branch", 400, true},
      {"content.msg", OpErr("409 Conflict", R"({"content":{"msg":"busy"}})"), "409 Conflict: busy",
       409, true},
      {"error wins over content",
       OpErr("409 Conflict", R"({"content":{"msg":"c"},"error":{"message":"e"}})"),
       "409 Conflict: e", 409, true},
      {"detail wins",
       OpErr("409 Conflict", R"({"content":{"msg":"c"},"error":{"message":"e"},"detail":"d"})"),
       "409 Conflict: d", 409, true},
      {"errors", OpErr("400 Bad Request", R"({"errors":"no such runner"})"),
       "400 Bad Request: no such runner", 400, true},
      {"message", OpErr("400 Bad Request", R"({"message":"try later"})"),
       "400 Bad Request: try later", 400, true},
      {"message not a string", OpErr("400 Bad Request", R"({"message":5,"detail":"d"})"),
       "400 Bad Request", 400, true},
      {"details equal the phrase", OpErr("403 Forbidden", R"({"detail":"forbidden"})"),
       "403 Forbidden", 403, false},
      {"key rejected", OpErr("401 Unauthorized", R"({"detail":"Invalid API key"})"),
       "401 Unauthorized: Invalid API key", 401, false},
      {"no status in the text",
       OpErr("json: cannot unmarshal string into Go struct field Project.name of type int", "{}"),
       "json: cannot unmarshal string into Go struct field Project.name of type int", 0, true},
      {"status error",
       Errorf("reading the feed: %w", newStatusError("failed to get chat events", 401, "nope")),
       "reading the feed: failed to get chat events: status 401, body: nope", 401, false},
      {"unauthorized sentinel", Errorf("status: %w", ErrUnauthorized),
       "status: the stored API key was rejected", 0, false},
      {"interrupt", Errorf("failed to list: %w", lib::base::ErrCanceled),
       "failed to list: context canceled", 0, false},
      {"client time-out",
       TransportErr(lib::net::TransportFailure::kOther, "context deadline exceeded"),
       "Get \"https://api.test/x\": context deadline exceeded", 0, true},
      {"certificate",
       TransportErr(
           lib::net::TransportFailure::kCertificate,
           "tls: failed to verify certificate: x509: certificate signed by unknown authority"),
       "Get \"https://api.test/x\": tls: failed to verify certificate: x509: certificate signed by "
       "unknown "
       "authority" +
           kHint,
       0, true},
      {"certificate by text only", Error::New("x509: certificate has expired"),
       "x509: certificate has expired" + kHint, 0, true},
      {"refused",
       TransportErr(lib::net::TransportFailure::kDial,
                    "dial tcp 127.0.0.1:1: connect: connection refused", "dial"),
       "Get \"https://api.test/x\": dial tcp 127.0.0.1:1: connect: connection refused", 0, true},
      {"sentinel wrapped twice", Errorf("a: %w", Errorf("b: %w", ErrEmptyResponse)),
       "a: b: the server returned no data", 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HumanizeError(c.err), c.text) << c.name;
    // The status has to be found through the "%w" wrapping: "failed to create project: ..." around
    // a 422 still gives 422.
    EXPECT_EQ(APIStatusCode(c.err), c.status) << c.name;
    EXPECT_EQ(Recoverable(c.err), c.recoverable) << c.name;
  }
}

// A missing route needs a 404 and the bare "Not Found" detail together, on an operation's error.
// The three negative checks each change one of these: the detail, the status, then the kind of
// error.
TEST(ErrorsTest, MissingRouteAndErrorCode) {
  EXPECT_TRUE(IsMissingRoute(OpErr("404 Not Found", R"({"detail":"Not Found"})")));
  EXPECT_FALSE(IsMissingRoute(OpErr("404 Not Found", R"({"detail":"Project not found"})")));
  EXPECT_FALSE(IsMissingRoute(OpErr("500 Internal Server Error", R"({"detail":"Not Found"})")));
  EXPECT_FALSE(IsMissingRoute(newStatusError("x", 404, R"({"detail":"Not Found"})")));

  // The wanted code is empty when error_code is not a string, when the member is absent and when
  // the body is not JSON.
  struct Code {
    std::string body;
    std::string want;
  } codes[] = {
      {R"({"error_code":"head-moved","content":{"msg":"m"}})", "head-moved"},
      {R"({"error_code":"path-missing"})", "path-missing"},
      {R"({"error_code":7})", ""},
      {"not json", ""},
      {"{}", ""},
  };
  for (const Code& c : codes) {
    EXPECT_EQ(APIErrorCode(Errorf("save: %w", OpErr("409 Conflict", c.body))), c.want) << c.body;
  }
  EXPECT_EQ(APIErrorCode(Error::New("plain")), "");
}

TEST(ErrorsTest, WordingSteps) {
  EXPECT_EQ(statusText("404 Not Found"), "Not Found");
  // With no space after the number there is no phrase to take, so the text comes back whole.
  EXPECT_EQ(statusText("404"), "404");
  // A "(" at the start does not cut the status part.
  EXPECT_EQ(cleanAPIError({"(odd) text ", "{}"}), "(odd) text ");
  // The status part ends at the line break, so "more" is dropped before the body's detail is
  // added.
  EXPECT_EQ(cleanAPIError({"422 Unprocessable Entity\nmore", R"({"detail":"x"})"}),
            "422 Unprocessable Entity: x");
  EXPECT_EQ(detailMessages(R"("plain")"), "plain");
  // Parts that are not strings are written as their JSON text and joined with dots, so 1.5 brings
  // a dot of its own.
  EXPECT_EQ(detailMessages(R"([{"msg":"a","loc":["items",1.5,true]}])"), "a (at items.1.5.true)");
  // A loc that is not an array loses the location but keeps the message.
  EXPECT_EQ(detailMessages(R"([{"msg":"a","loc":"body"}])"), "a");
  EXPECT_EQ(detailMessages("7"), "");
  EXPECT_EQ(detailMessages("{not json"), "");
  EXPECT_EQ(bodyDetails(R"({"Detail":"keys match as Go matches them"})"),
            "keys match as Go matches them");
  // An array is accepted as the value of detail, but not as the whole body.
  EXPECT_EQ(bodyDetails("[1]"), "");
  // The hint is added even to a text that names no certificate, so deciding when it applies is
  // left to the caller.
  EXPECT_EQ(withTLSHint("x"), "x" + kHint);
}

// A service text is masked before it is cut to kShortBodyBytes: a key
// lying across the cut, wherever it starts, shows no part of itself, in an
// operation error's wording and in the facade's own status errors.
TEST(ErrorsTest, AnEchoedKeyAcrossTheCutIsMaskedWhole) {
  for (const std::string key : {"1", "k3y-7ab", "k3y-8abc", "bars-key-123456"}) {
    for (size_t before = 1; before <= key.size(); before += 3) {
      SCOPED_TRACE(key + " at " + std::to_string(before));
      // The filler and one space put the key's start at kShortBodyBytes - before, so exactly that
      // many of its bytes lie ahead of the cut. With the 15-byte key and before = 4, "bars" falls
      // ahead of it and 11 bytes after.
      const std::string message =
          std::string(kShortBodyBytes - before - 1, 'x') + " " + key + " and a tail";
      const std::string body = R"({"message": ")" + message + R"("})";
      // Neither wording function takes the key as an argument, so both texts must be made between
      // this call and the reset below.
      lib::base::SetRedacted(key);
      const std::string shown = HumanizeError(OpErr("400 Bad Request", body));
      const std::string status = newStatusError("failed to get chat events", 400, message).Text();
      lib::base::SetRedacted("");
      for (const std::string& text : {shown, status}) {
        EXPECT_EQ(text.find("xxx " + key.substr(0, before)), std::string::npos) << text;
        EXPECT_NE(text.find("xxx *"), std::string::npos) << text;  // the mask, where the key was
        // The ellipsis shows that the text really was cut, so the case did reach the limit.
        EXPECT_TRUE(lib::base::HasSuffix(text, "…")) << text;
      }
    }
  }
}

TEST(ErrorsTest, Sentinels) {
  struct S {
    // A reference, so the checks below use the sentinel itself and not a copy.
    const Error& err;
    std::string text;
  } sentinels[] = {
      {ErrUnauthorized, "the stored API key was rejected"},
      {ErrNotFound, "not found"},
      {ErrEmptyResponse, "the server returned no data"},
      {ErrWaitTimeout, "timed out waiting for operation to complete"},
      {ErrWaitingForUser, "waiting for an answer"},
      {ErrRunnerFleetUnavailable, "could not list runners"},
      {ErrStatsNotPerValidation, "this strell cannot report a validation's own measurements"},
      {errInterruptMissing,
       "the agent ended its turn expecting an approval card, but none was recorded - the turn "
       "cannot "
       "be resolved from the CLI or the UI"},
  };
  for (const S& s : sentinels) {
    EXPECT_EQ(s.err.Text(), s.text);
    EXPECT_TRUE(lib::base::Is(Errorf("ctx: %w", s.err), s.err));
  }
  // Without this check, an Is that matched everything would pass the loop above.
  EXPECT_FALSE(lib::base::Is(ErrNotFound, ErrEmptyResponse));
}

}  // namespace
}  // namespace corvane

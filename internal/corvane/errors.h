#pragma once

// The facade's sentinel errors, the status error of its own requests, and
// the classification and wording of failures.
//
//   if (lib::base::Is(err, corvane::ErrNotFound)) ...
//   int status = corvane::APIStatusCode(err);      // 404, or 0 when none
//   std::string text = corvane::HumanizeError(err);

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace corvane {

// Sentinels; callers wrap them ("failed to ...: %w") and Is finds them.
extern const lib::base::Error ErrUnauthorized;    // "the stored API key was rejected"
extern const lib::base::Error ErrNotFound;        // "not found"
extern const lib::base::Error ErrEmptyResponse;   // "the server returned no data"
extern const lib::base::Error ErrWaitTimeout;     // "timed out waiting for operation to complete"
extern const lib::base::Error ErrWaitingForUser;  // "waiting for an answer"
extern const lib::base::Error ErrRunnerFleetUnavailable;  // "could not list runners"
extern const lib::base::Error
    ErrStatsNotPerValidation;  // "this strell cannot report a validation's own measurements"
// Inside the facade only: a turn that expects an approval card that was never recorded.
extern const lib::base::Error errInterruptMissing;

// The failure of one of the facade's own requests (not a generated
// operation): "%s: status %d, body: %s".
struct statusError {
  std::string op;  // what failed: "failed to get chat events"
  int status = 0;
  std::string body;
};
// The error text shows this much of a body at most (cut at a character).
inline constexpr size_t kShortBodyBytes = 512;
std::string shortBodyText(std::string_view text);
lib::base::Error newStatusError(std::string op, int status, std::string body);

// The facade's view of a generated operation's error: its text and the raw
// answer body. Found anywhere in a chain.
struct openAPIError {
  std::string text;
  std::string body;
};
std::optional<openAPIError> findOpenAPIError(const lib::base::Error& err);

// The HTTP status an error carries: a statusError's status, else the first
// three characters of an operation error's text when they read 100 to 599;
// 0 when none.
int APIStatusCode(const lib::base::Error& err);
// A 404 whose body says exactly "Not Found": a route the service does not serve.
bool IsMissingRoute(const lib::base::Error& err);
// The code-project service's "error_code" of an operation error's body; empty when none.
std::string APIErrorCode(const lib::base::Error& err);
// Whether trying again could help: false for an interrupt of the command
// (not a passed deadline), a rejected key, and statuses 401 and 403.
bool Recoverable(const lib::base::Error& err);
// The text a user sees: an operation error's bare status line replaced by
// the service's own explanation, and advice when a certificate was not trusted.
std::string HumanizeError(const lib::base::Error& err);
// Whether the chain holds a certificate failure of the TLS layer.
bool isCertificateError(const lib::base::Error& err);

// The steps of the wording, exposed for their tests.
std::string cleanAPIError(const openAPIError& e);
std::string statusText(std::string_view statusLine);
std::string bodyDetails(std::string_view body);
std::string detailMessages(std::string_view rawJSON);
std::string withTLSHint(const std::string& text);

}  // namespace corvane

// The entry point's exit codes and its error report in text and JSON.

#include "internal/commands/exit.h"

#include <cstdlib>

#include "internal/cliio/cliio.h"
#include "internal/commands/interrupts/interrupts.h"
#include "internal/config/config.h"
#include "internal/corvane/errors.h"
#include "internal/corvane/writeerrors.h"
#include "lib/base/text.h"
#include "lib/json/writer.h"

namespace commands {

using lib::base::Error;
using lib::base::Is;

// Turns the error of a failed command into an exit code and one report. reportFailure classifies
// the error with exitCode, then chooses between the JSON object and a plain line; jsonRequested
// works from the raw arguments through flagValue, so the choice does not need parsed flags. The
// names here and the codes in exitCode have to change together, since a code without a name is
// reported with an empty "code".
std::string_view exitCodeName(int code) {
  switch (code) {
    case 1:
      return "error";
    case 3:
      return "auth";
    case 4:
      return "not_found";
    case 5:
      return "server";
    case 6:
      return "wait_timeout";
    case 7:
      return "not_confirmed";
    case 8:
      return "waiting_for_answer";
    case 9:
      return "write_refused";
    default:
      return "";
  }
}

int exitCode(const Error& err) {
  // The order is the precedence, because one error can wrap several sentinels: one holding both
  // ErrNotFound and ErrWaitTimeout gives 6, not 4.
  if (Is(err, corvane::ErrWaitTimeout)) return 6;
  if (Is(err, corvane::ErrEmptyResponse)) return 5;
  if (Is(err, corvane::ErrUnauthorized)) return 3;
  if (Is(err, cliio::ErrNotConfirmed)) return 7;
  if (Is(err, corvane::ErrNotFound)) return 4;
  if (Is(err, corvane::ErrWaitingForUser)) return 8;
  if (lib::base::As<corvane::StaleWriteError>(err) ||
      lib::base::As<corvane::MissingPathError>(err)) {
    return 9;
  }
  // Asked only when no sentinel or write error matched. 503 gives 5, while 402, or 0 for an error
  // without a status, falls through to 1.
  int status = corvane::APIStatusCode(err);
  if (status == 401 || status == 403) return 3;
  if (status == 404) return 4;
  if (status >= 500) return 5;
  return 1;
}

std::optional<std::string> flagValue(const std::vector<std::string>& args, std::string_view flag) {
  std::string prefix = std::string(flag) + "=";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") return std::nullopt;
    if (lib::base::HasPrefix(a, prefix)) return a.substr(prefix.size());
    // The next argument is taken as the value even if it looks like a flag; a flag in last place
    // has no value and is passed over.
    if (a == flag && i + 1 < args.size()) return args[i + 1];
  }
  return std::nullopt;
}

bool jsonRequested(const std::vector<std::string>& args) {
  // The first source that is present decides, even when empty: "--output-format=" means no JSON,
  // whatever the environment or the file says.
  if (auto v = flagValue(args, "--output-format")) return *v == "json";
  if (const char* env = std::getenv("CORVANE_OUTPUT_FORMAT"))
    return std::string_view(env) == "json";
  return config::StoredOutputFormat(flagValue(args, "--config").value_or("")) == "json";
}

void writeJSONError(std::ostream& w, const Error& err, int code) {
  // Masked by the writer, so that the key never breaks the document.
  lib::json::Writer j = cliio::detail::NewWriter(lib::json::Style::Compact);
  j.BeginObject().Key("error").BeginObject();
  j.Key("code").String(exitCodeName(code));
  j.Key("exitCode").Int(code);
  if (int status = corvane::APIStatusCode(err); status != 0) j.Key("status").Int(status);
  j.Key("message").String(corvane::HumanizeError(err));
  // The card the agent waits on, as its page shows it, for a script to answer.
  if (const auto* stop = lib::base::As<interrupts::cardStop>(err)) {
    if (!stop->chatID.empty()) j.Key("chatId").String(stop->chatID);
    j.Key("card");
    cliio::detail::Encode(j, stop->card);
  }
  j.EndObject().EndObject();
  auto text = std::move(j).Finish();
  // If the writer could not finish its document, a fixed one goes out, so a script still receives
  // JSON it can parse.
  cliio::WriteMasked(
      w, (text.ok() ? *text : std::string(R"({"error":{"code":"error","exitCode":1}})")) + "\n");
  w.flush();
}

int reportFailure(const Error& err, const std::vector<std::string>& args) {
  int code = exitCode(err);
  if (cliio::jsonOutput || jsonRequested(args)) {
    writeJSONError(cliio::Stderr(), err, code);
  } else {
    cliio::PrintErrorf("%s", corvane::HumanizeError(err));
  }
  return code;
}

}  // namespace commands

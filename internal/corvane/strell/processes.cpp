// Platform logs, processes and runners: the operational views of the
// code-project service.

#include "clients/strell/api_logs.h"
#include "clients/strell/api_utils.h"
#include "internal/corvane/strell/client.h"
#include "internal/corvane/strell/discovery_convert.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

using lib::base::Errorf;
using lib::base::Status;

// Reads platform logs, processes and runners for StrellClient, and cancels processes. Log
// parameters pass checkPlatformLogsParams before GetPlatformLogs builds a request, so a bad level
// or direction costs no round trip. The reading calls give their outcome, a message ending in %w
// and a converter to wrapped, while CancelProcess adds its message by hand because it has no
// answer to convert.
Status checkPlatformLogsParams(const PlatformLogsParams& p) {
  if (!p.Level.empty() && !strell::NewLogLevelEnumFromValue(p.Level)) {
    std::vector<std::string> levels;
    // The names come from the enum's own list, so the message follows the levels that the check
    // accepts.
    for (const strell::LogLevelEnum& l : strell::AllowedLogLevelEnumEnumValues) {
      levels.push_back(l.String());
    }
    return Errorf("invalid level %q: expected one of %v", p.Level, levels);
  }
  // An empty direction passes as "not given". The two names in the message are written out, so
  // they need changing by hand if the enum grows.
  if (!p.Direction.empty() && !strell::NewLogDirectionEnumFromValue(p.Direction)) {
    return Errorf("invalid direction %q: expected backward or forward", p.Direction);
  }
  return {};
}

Result<std::vector<LogServiceInfo>> StrellClient::ListLogServices(const Context& ctx) {
  auto api = strellAPI(*this);
  return wrapped(api->LogsAPI->GetLogServices(ctx).Execute(), "failed to list log services: %w",
                 [](const auto& a) { return convertLogServices(a); });
}

Result<PlatformLogsPage> StrellClient::GetPlatformLogs(const Context& ctx,
                                                       const PlatformLogsParams& p) {
  // This must come before the enum conversions below, which take the strings as already checked.
  if (lib::base::Error err = checkPlatformLogsParams(p).error()) return err;
  auto api = strellAPI(*this);
  // Service is set even when empty and then goes out as "service=", unlike the optional filters
  // that follow.
  auto req = api->LogsAPI->GetPlatformLogs(ctx).Service(p.Service);
  if (!p.Level.empty()) req = req.Level(strell::LogLevelEnum(p.Level));
  if (!p.Direction.empty()) req = req.Direction(strell::LogDirectionEnum(p.Direction));
  if (!p.Search.empty()) req = req.Search(p.Search);
  // A zero time stands for an open end of the range and is not sent.
  if (!p.Start.IsZero()) req = req.Start(p.Start);
  if (!p.End.IsZero()) req = req.End(p.End);
  if (p.Limit > 0) req = req.Limit(toInt32(p.Limit));
  if (!p.Cursor.empty()) req = req.Cursor(p.Cursor);
  return wrapped(req.Execute(), "failed to get platform logs: %w",
                 [](const auto& a) { return convertPlatformLogs(a); });
}

Result<ProcessStatus> StrellClient::GetDirectProcessStatus(const Context& ctx,
                                                           const std::string& processID) {
  auto api = strellAPI(*this);
  return wrapped(api->UtilsAPI->GetProcessStatus(ctx, processID).Execute(),
                 "failed to fetch process status: %w",
                 [](const auto& a) { return convertProcessStatus(a); });
}

Status StrellClient::CancelProcess(const Context& ctx, const std::string& processID) {
  auto api = strellAPI(*this);
  auto out = api->UtilsAPI->CancelProcess(ctx, processID).Execute();
  // %w keeps the original error in the chain, so APIStatusCode can still find the HTTP status
  // behind the added words.
  if (out.err) return Errorf("failed to cancel process: %w", out.err);
  return lib::base::Ok();
}

Result<std::vector<LogEntry>> StrellClient::GetProcessLogs(const Context& ctx,
                                                           const std::string& processID) {
  auto api = strellAPI(*this);
  return wrapped(api->UtilsAPI->GetProcessLogs(ctx, processID).Execute(),
                 "failed to fetch process logs: %w",
                 [](const auto& a) { return logEntriesFromGroup(a); });
}

Result<std::vector<Runner>> StrellClient::ListRunners(const Context& ctx) {
  auto api = strellAPI(*this);
  return wrapped(api->UtilsAPI->GetRunners(ctx).Execute(), "failed to fetch runners: %w",
                 [](const auto& a) { return convertRunners(a); });
}

}  // namespace corvane

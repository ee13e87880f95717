#pragma once

// The facade records of platform logs, processes and their logs, and
// runners, with their JSON forms. Texts the service defines as enumerations
// are passed through unchecked.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/cliio/json.h"
#include "internal/cliio/record.h"
#include "lib/base/time.h"

namespace corvane {

struct LogServiceInfo {
  std::string ID;
  std::string Name;
  std::string Description;

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("name", Name);
    field("description", Description, cliio::OmitEmpty);
  }
};

struct PlatformLogsParams {
  std::string Service;  // always sent, also when empty
  std::string Level;    // one of the service's levels, or empty
  std::string Search;
  lib::base::Time Start;  // the zero time: no bound
  lib::base::Time End;
  int64_t Limit = 0;      // 0 or less: the service's default
  std::string Direction;  // "backward", "forward" or empty
  std::string Cursor;
};

struct PlatformLogEntry {
  std::string Timestamp;  // UTC, RFC 3339 with the fraction of a second
  std::string Level;
  std::string Line;

  template <class F>
  void JSONFields(F& field) const {
    field("timestamp", Timestamp);
    field("level", Level, cliio::OmitEmpty);
    field("line", Line);
  }
};

struct PlatformLogsPage {
  std::vector<PlatformLogEntry> Entries;
  int64_t Count = 0;
  std::string NextCursor;  // the cursor of the next page

  template <class F>
  void JSONFields(F& field) const {
    field("entries", Entries);
    field("count", Count);
    field("nextCursor", NextCursor, cliio::OmitEmpty);
  }
};

// A background process's state. CreatedAt and UpdatedAt are never filled.
struct ProcessStatus {
  std::string ID;
  std::string Status;
  std::string TaskType;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string Executor;
  std::optional<int32_t> Progress;
  std::map<std::string, cliio::RawJSON> ProgressDetails;  // as the service gave them
  std::string LogID;

  template <class F>
  void JSONFields(F& field) const {
    using cliio::OmitEmpty;
    field("id", ID, OmitEmpty);
    field("status", Status);
    field("taskType", TaskType, OmitEmpty);
    field("createdAt", CreatedAt, OmitEmpty);
    field("updatedAt", UpdatedAt, OmitEmpty);
    field("executor", Executor, OmitEmpty);
    field("progress", Progress, OmitEmpty);
    field("progressDetails", ProgressDetails, OmitEmpty);
    field("logId", LogID, OmitEmpty);
  }
};

// One line of a process's log.
struct LogEntry {
  std::string Timestamp;  // RFC 3339, whole seconds, the service's offset; else as it came
  std::string Level;
  std::string Message;

  template <class F>
  void JSONFields(F& field) const {
    field("timestamp", Timestamp);
    field("level", Level);
    field("message", Message);
  }
};

// A worker registered for the user.
struct Runner {
  std::string Name;
  std::string UserID;  // the owning user; may be empty
  std::string Status;
  int64_t NumOnline = 0;
  int64_t NumRegistered = 0;

  template <class F>
  void JSONFields(F& field) const {
    field("name", Name);
    field("userId", UserID, cliio::OmitEmpty);
    field("status", Status, cliio::OmitEmpty);
    field("numOnline", NumOnline);
    field("numRegistered", NumRegistered);
  }
};

}  // namespace corvane

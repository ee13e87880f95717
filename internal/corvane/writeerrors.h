#pragma once

// The code-project service's refusal of a guarded write, and the two error
// values that report it. Callers find them by type anywhere in a chain:
//
//   if (auto* stale = lib::base::As<corvane::StaleWriteError>(err)) ...

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace corvane {

// The changeset moved on since the version the save was based on.
struct StaleWriteError {
  std::string ChangesetID;
  std::string Expected;  // the head the save was based on; may be empty
  std::string Head;      // the changeset's head now; may be empty
  std::string Error() const;
};

// Paths that the save names are missing from the version it is based on.
struct MissingPathError {
  std::string ChangesetID;
  std::vector<std::string> Paths;  // never empty
  std::string Error() const;
};

// The errors themselves: their texts, carrying the records.
lib::base::Error NewStaleWriteError(StaleWriteError e);
lib::base::Error NewMissingPathError(MissingPathError e);

// The JSON body of a refusal; members it does not name are ignored.
struct strellErrorBody {
  std::string error_code;  // "head-moved" or "path-missing" select a refusal
  struct Sideloads {
    std::string head_sha;
    std::string expected_head_sha;
    std::vector<std::string> paths;
  };
  struct Stderr {
    Sideloads sideloads;
  };
  struct Content {
    std::string msg;
    Stderr stderr_;  // the member "stderr"
  };
  Content content;
};
// Decodes a body; a body that is not such an object (or holds a member of
// another type) fails with the JSON reader's error.
lib::base::Result<strellErrorBody> parseStrellErrorBody(std::string_view body);

// A sha as the texts show it: its first 8 characters when longer.
std::string shortSHA(std::string_view sha);

}  // namespace corvane

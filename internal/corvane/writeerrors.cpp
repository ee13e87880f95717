// The refused-write errors: stale heads and missing paths.

#include "internal/corvane/writeerrors.h"

#include "lib/base/fmt.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"

namespace corvane {

using lib::base::Result;
using lib::base::Sprintf;

// A sha of 8 characters comes back whole and one of 9 loses its last. An empty one stays empty, so
// the callers below test for emptiness before they build a sentence around it.
std::string shortSHA(std::string_view sha) {
  return lib::base::MaskAndCut(sha, 8, 8, "");
}

// Picks one of four wordings by which of the two heads are known. The case with both empty must
// come first: the next test looks at Expected alone and would otherwise print a blank where the
// new head belongs.
std::string StaleWriteError::Error() const {
  if (Expected.empty() && Head.empty()) {
    return Sprintf("changeset %s moved on while this was being written, so nothing was written",
                   ChangesetID);
  }
  if (Expected.empty()) {
    return Sprintf(
        "changeset %s moved on to %s while this was being written, so nothing was written",
        ChangesetID, shortSHA(Head));
  }
  if (Head.empty()) {
    return Sprintf("changeset %s moved on from %s, so nothing was written", ChangesetID,
                   shortSHA(Expected));
  }
  return Sprintf("changeset %s moved on from %s to %s, so nothing was written", ChangesetID,
                 shortSHA(Expected), shortSHA(Head));
}

std::string MissingPathError::Error() const {
  return Sprintf("not in the version this save is based on: %s, so nothing was written",
                 lib::base::Join(Paths, ", "));
}

lib::base::Error NewStaleWriteError(StaleWriteError e) {
  // The text is built before the move, because the payload takes over the strings that the text is
  // made from.
  std::string text = e.Error();
  return lib::base::Error::WithPayload(std::move(text), std::move(e));
}

lib::base::Error NewMissingPathError(MissingPathError e) {
  // Taken before the move for the same reason: afterwards Paths may be empty.
  std::string text = e.Error();
  return lib::base::Error::WithPayload(std::move(text), std::move(e));
}

namespace {

// An object member read as Go reads a struct field: null or absent leaves
// it; another kind than an object fails.
template <class F>
lib::base::Status ReadObject(const nlohmann::json& parent, std::string_view key,
                             std::string_view record, const char* type, F read) {
  const nlohmann::json* v = lib::json::Find(parent, key);
  // Success without calling read, so the caller's fields keep their defaults and an absent object
  // can't be told from a null one.
  if (!v || v->is_null()) return lib::base::Ok();
  if (!v->is_object()) return lib::json::TypeError(lib::json::KindOf(*v), type, record, key);
  return read(*v);
}

}  // namespace

Result<strellErrorBody> parseStrellErrorBody(std::string_view body) {
  nlohmann::json doc = TRY(lib::json::Parse(body));
  strellErrorBody out;
  // A body of plain null gives the default record, whose empty error_code selects no refusal.
  if (doc.is_null()) return out;
  if (!doc.is_object()) {
    return lib::json::TypeError(lib::json::KindOf(doc), "corvane.strellErrorBody");
  }
  TRY(lib::json::ReadMember(doc, "error_code", out.error_code, "strellErrorBody"));
  // Walks content, stderr and sideloads, one lambda per level, each run only if its object is
  // present. The innermost writes straight into out by reference; the first member of a wrong type
  // ends the walk, and the error is returned in place of the partly filled record.
  TRY(ReadObject(
      doc, "content", "strellErrorBody", "struct",
      [&](const nlohmann::json& content) -> lib::base::Status {
        TRY(lib::json::ReadMember(content, "msg", out.content.msg, "strellErrorBody.content"));
        return ReadObject(
            content, "stderr", "strellErrorBody.content", "struct",
            [&](const nlohmann::json& err) -> lib::base::Status {
              return ReadObject(
                  err, "sideloads", "strellErrorBody.content.stderr", "struct",
                  [&](const nlohmann::json& s) -> lib::base::Status {
                    auto& side = out.content.stderr_.sideloads;
                    const char* rec = "strellErrorBody.content.stderr.sideloads";
                    TRY(lib::json::ReadMember(s, "head_sha", side.head_sha, rec));
                    TRY(lib::json::ReadMember(s, "expected_head_sha", side.expected_head_sha, rec));
                    TRY(lib::json::ReadMember(s, "paths", side.paths, rec));
                    return lib::base::Ok();
                  });
            });
      }));
  return out;
}

}  // namespace corvane

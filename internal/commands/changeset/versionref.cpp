// Version references: how --version, --base and --head become a full sha.

#include <re2/re2.h>

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/shared.h"
#include "internal/corvane/writeerrors.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"

namespace commands::changeset {

using lib::base::Context;
using lib::base::Errorf;
using lib::base::Result;
using lib::base::Wrapf;

// Turns what the user typed for a version into the SHA sent to the service. resolveValidateVersion
// does the main work: names are looked up in the changeset's version list, full SHAs pass through
// without a request, and shorter hex strings go to expandVersionSha. The list is taken as newest
// first, so index 0 is the latest. An empty reference depends on the entry point: the starting
// commit in resolveValidateVersion, the current version in resolveVersion, and an empty string in
// resolveVersionRef.
std::function<std::string(std::string_view)> short_ = [](std::string_view sha) {
  return corvane::shortSHA(sha);
};

namespace {

// Compiled once, on the first call, and then reused. It accepts either letter case, unlike
// isFullSha.
const RE2& versionSHA() {
  static const RE2 re("^[0-9a-fA-F]{4,64}$");
  return re;
}

}  // namespace

// Accepts the hex lengths of SHA-1 (40) and SHA-256 (64), in lower case only. A full SHA with
// capitals fails here and is lowercased by expandVersionSha instead.
bool isFullSha(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::string> resolveValidateVersion(const Context& ctx, corvane::Strell& strell,
                                           const std::string& projectID,
                                           const std::string& changesetID,
                                           const std::string& requested, bool noteNewer) {
  if (requested.empty() || requested == "original" || requested == "latest") {
    cliio::Progressf("Resolving the changeset's versions...");
    auto got = TRY(Wrapf(strell.GetChangesetVersions(ctx, projectID, changesetID),
                         "failed to resolve the changeset's versions: %w"));
    const auto& versions = got.Versions;
    if (versions.empty()) {
      return Errorf("changeset %s has no versions; pass a version SHA explicitly", changesetID);
    }
    if (requested == "latest") return versions[0].Sha;
    for (size_t i = 0; i < versions.size(); ++i) {
      if (!versions[i].IsOriginal) continue;
      // The count is the list size less one: with three versions and the starting commit last, the
      // note says 2. No note appears when the starting commit is itself the newest.
      if (noteNewer && i != 0) {
        cliio::Progressf(
            "Note: validating the starting commit; %s is %d version(s) newer (use --version "
            "latest to validate that instead)",
            short_(versions[0].Sha), static_cast<int64_t>(versions.size() - 1));
      }
      return versions[i].Sha;
    }
    return Errorf("changeset %s has no starting commit; pass a version SHA explicitly",
                  changesetID);
  }
  // Returned as given, without checking that the changeset contains it.
  if (isFullSha(requested)) return requested;
  if (RE2::FullMatch(requested, versionSHA())) {
    return expandVersionSha(ctx, strell, projectID, changesetID, requested);
  }
  return Errorf("unknown version %q: pass a version SHA, \"original\" or \"latest\"", requested);
}

Result<std::string> expandVersionSha(const Context& ctx, corvane::Strell& strell,
                                     const std::string& projectID, const std::string& changesetID,
                                     const std::string& abbreviated) {
  auto got = TRY(Wrapf(strell.GetChangesetVersions(ctx, projectID, changesetID),
                       "failed to resolve the changeset's versions: %w"));
  // Lowercased before comparing, so "ABCD" finds a listed SHA that starts with "abcd".
  std::string prefix = lib::base::ToLower(abbreviated);
  std::vector<std::string> matches;
  for (const corvane::ChangesetVersion& v : got.Versions) {
    if (lib::base::HasPrefix(v.Sha, prefix)) matches.push_back(v.Sha);
  }
  // No match is not an error: the lowercased prefix is returned, so callers cannot rely on getting
  // a full-length SHA. Only two or more matches are refused, with the candidates listed.
  if (matches.empty()) return prefix;
  if (matches.size() == 1) return matches[0];
  return Errorf("version %s is ambiguous in changeset %s: %s", prefix, changesetID,
                lib::base::Join(matches, ", "));
}

Result<std::string> currentVersionSha(const Context& ctx, corvane::Strell& strell,
                                      const std::string& projectID,
                                      const std::string& changesetID) {
  auto versions = TRY(strell.GetChangesetVersions(ctx, projectID, changesetID));
  if (!versions.Versions.empty() && !versions.Versions[0].Sha.empty()) {
    return versions.Versions[0].Sha;
  }
  // Reached when the list is empty or its newest entry has no SHA; the changeset's base version
  // then stands in, at the cost of a second request.
  auto cs = TRY(strell.GetChangeset(ctx, projectID, changesetID));
  if (!cs.BaseVersionSha.empty()) return cs.BaseVersionSha;
  return Errorf("changeset %s has no versions", changesetID);
}

Result<std::string> resolveVersionRef(lib::cli::Command& cmd, corvane::Strell& strell,
                                      const std::string& projectID, const std::string& changesetID,
                                      const std::string& flag) {
  if (flag.empty()) return std::string();
  return resolveValidateVersion(cmd.Ctx(), strell, projectID, changesetID, flag, false);
}

Result<std::string> resolveVersion(lib::cli::Command& cmd, corvane::Strell& strell,
                                   const std::string& projectID, const std::string& changesetID,
                                   const std::string& flag) {
  if (flag.empty()) return currentVersionSha(cmd.Ctx(), strell, projectID, changesetID);
  return resolveValidateVersion(cmd.Ctx(), strell, projectID, changesetID, flag, false);
}

// "Fix\n\nDetails" gives "Fix", while text that begins with a newline gives an empty string, even
// if more follows.
std::string firstLine(std::string_view text) {
  size_t nl = text.find('\n');
  return lib::base::TrimSpace(nl == std::string_view::npos ? text : text.substr(0, nl));
}

}  // namespace commands::changeset

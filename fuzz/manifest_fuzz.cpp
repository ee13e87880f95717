// The workspace manifest's three readers of one file: the hand reader of
// the form written here, the event reader and the document. Each text gets
// one verdict: what a fast reader takes, the document reads the same; what
// the document refuses, no fast reader takes. The check that nothing
// changed agrees with them; a stat read from its text reads back.

#include <string>

#include "fuzz/check.h"
#include "internal/commands/changeset/shared.h"
#include "lib/json/writer.h"

namespace {

using commands::changeset::fileStat;
using commands::changeset::workspaceManifest;

std::string Describe(const workspaceManifest& m) {
  std::string out = m.ProjectID + "|" + m.ChangesetID + "|" + m.VersionSha + "\n";
  for (const auto& [k, v] : m.Files) out += "F " + k + "=" + v + "\n";
  for (const auto& [k, v] : m.Bases) out += "B " + k + "=" + v + "\n";
  for (const auto& [k, v] : m.Stats) {
    out += "S " + k + "=" + std::to_string(v.size) + " " + std::to_string(v.mtimeNs) + " " +
           std::to_string(v.ctimeNs) + " " + std::to_string(v.inode) + "\n";
  }
  return out;
}

void StatReadsBack(std::string_view text) {
  std::optional<fileStat> st = fileStat::Parse(text);
  if (!st) return;
  lib::json::Writer w;
  st->WriteJSON(w);
  auto written = std::move(w).Finish();
  fuzz::Check(written.ok(), "a stat cannot be written");
  // The writer gives a JSON text: its body is the stat's own text.
  std::string_view body = *written;
  fuzz::Check(body.size() >= 2 && body.front() == '"' && body.back() == '"', "a stat is no text");
  body = body.substr(1, body.size() - 2);
  std::optional<fileStat> again = fileStat::Parse(body);
  fuzz::Check(again && *again == *st, "a stat does not read back", body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::Text(data, size));
  commands::changeset::manifestFile f{"root/.corvane/changeset.json", text, 0};
  auto tree = commands::changeset::readManifestTree(f);
  auto plain = commands::changeset::readPlainManifest(text);
  auto events = commands::changeset::readManifestEvents(text);
  if (!tree.ok()) {
    fuzz::Check(!plain, "the hand reader takes what the document refuses", tree.error().Text());
    fuzz::Check(!events, "the event reader takes what the document refuses", tree.error().Text());
  } else {
    const std::string want = Describe(*tree);
    if (plain)
      fuzz::Check(Describe(*plain) == want, "the hand reader reads otherwise",
                  Describe(*plain) + "--\n" + want);
    if (events)
      fuzz::Check(Describe(*events) == want, "the event reader reads otherwise",
                  Describe(*events) + "--\n" + want);
    auto parsed = commands::changeset::parseManifest(f);
    fuzz::Check(parsed.ok() && Describe(*parsed) == want, "parseManifest reads otherwise");

    // The walk of a workspace holding exactly the files the manifest
    // records, each with its recorded stat, all older than the manifest.
    commands::changeset::workspaceWalk walked;
    int64_t newest = 0;
    for (const auto& [path, hash] : tree->Files) {
      walked.paths.push_back(path);
      auto st = tree->Stats.find(path);
      walked.stats.push_back(st == tree->Stats.end() ? fileStat{-1, 0, 0, 0} : st->second);
      newest = std::max(newest, walked.stats.back().mtimeNs);
    }
    f.writtenNs = newest < INT64_MAX ? newest + 1 : newest;
    auto same = commands::changeset::unchangedManifest(f, walked);
    if (same) {
      fuzz::Check(same->ProjectID == tree->ProjectID && same->ChangesetID == tree->ChangesetID &&
                      same->VersionSha == tree->VersionSha && same->Bases == tree->Bases,
                  "the unchanged check reads other members");
      fuzz::Check(tree->Stats.size() == tree->Files.size(),
                  "a file without a stat taken as unchanged");
    }
  }
  if (!tree.ok()) {
    // Nothing is unchanged by a manifest that does not read.
    commands::changeset::workspaceWalk none;
    fuzz::Check(!commands::changeset::unchangedManifest(f, none),
                "the unchanged check takes a corrupt manifest");
  }
  StatReadsBack(text);
  return 0;
}

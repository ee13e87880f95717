// A workspace that a forced save left behind a newer version: which files
// its manifest then holds as an older version has them, the saves that
// would send such a file over the newer change, and a property over random
// roads of download, edit, save and other writers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/commands/changeset/changeset_testing_test.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/testing/run_test.h"
#include "lib/sys/exec.h"
#include "lib/sys/fs.h"
#include "tests/fake/data.h"

namespace commands::changeset {
namespace {

using nlohmann::json;
namespace data = fake::data;
using namespace fixture;  // NOLINT

std::optional<std::string> ReadIf(const std::string& path) {
  auto got = lib::sys::ReadFile(path);
  if (!got.ok()) return std::nullopt;
  return *got;
}

void WriteFile(const std::string& path, const std::string& content) {
  size_t slash = path.rfind('/');
  ASSERT_TRUE(lib::sys::MkdirAll(path.substr(0, slash), 0755).ok()) << path;
  std::ofstream(path, std::ios::binary) << content;
}

class BehindTest : public testing::CommandTest {
 protected:
  std::string Dir(const std::string& name) { return WorkDir() + "/" + name; }
  testing::RunResult Download(const std::string& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"changeset", "download", kArena, "-p", kProject, "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
  testing::RunResult Save(const std::string& root, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"changeset", "save", kArena, "--project", kProject,
                                     "--root",    root,   "-m",   "Mine"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
  std::vector<json> Saves() {
    std::vector<json> out;
    for (const auto& r : RequestsTo("POST", kChangesets + "/" + kArena + "/versions"))
      out.push_back(json::parse(r.body));
    return out;
  }
  json Manifest(const std::string& dir) {
    return json::parse(ReadIf(dir + "/.corvane/changeset.json").value_or("null"));
  }
  // The newest version's file as the service has it.
  std::string Cat(const std::string& path) {
    auto r = Run({"changeset", "cat", kArena, path, "-p", kProject});
    EXPECT_EQ(r.code, 0) << r;
    return r.out;
  }
  std::string Head() {
    auto r = Run({"--output-format", "json", "changeset", "versions", kArena, "-p", kProject});
    return json::parse(r.out)["versions"][0]["sha"];
  }
  // Another client's version: a patch applied to the newest version that
  // puts `line` at the top of `path`.
  void TheirLineOn(const std::string& path, const std::string& line) {
    std::string now = Cat(path);
    std::string first = now.substr(0, now.find('\n'));
    WriteFile(Dir("theirs.diff"), "--- a/" + path + "\n+++ b/" + path + "\n@@ -1 +1,2 @@\n+" +
                                      line + "\n " + first + "\n");
    auto r = Run({"changeset", "apply", kArena, "-p", kProject, "--patch", Dir("theirs.diff"), "-m",
                  "Theirs"});
    ASSERT_EQ(r.code, 0) << r;
  }
};

// The road a new user walks: a forced save over another's version of one
// file, then an edit of that file. The other's line is never lost: the
// forced save names the file it leaves as the newer version has it, a save
// with nothing to send says the file is behind and how to bring it, and the
// save that would send the older content's edit is refused until forced.
TEST_F(BehindTest, AForcedSaveLeavesNoFileToBeSentOverTheNewerChangeLater) {
  ASSERT_EQ(Download("work").code, 0);
  const std::string a = Manifest(Dir("work"))["versionSha"];
  TheirLineOn("src/arena.h", "// their line");
  const std::string b = Head();
  WriteFile(Dir("work/src/parser.c"), "int parse(void) { return 1; }\n");

  auto refused = Save("work");
  ASSERT_EQ(refused.code, 9) << refused;
  const std::string forcedLine = "\n  corvane changeset save " + kArena + " --project " + kProject +
                                 " --message Mine --root work --force\n";
  ASSERT_TRUE(Has(refused.err, forcedLine)) << refused;

  // The pasted command saves the one edit and says what it leaves.
  auto forced = Save("work", {"--force"});
  ASSERT_EQ(forced.code, 0) << forced;
  const std::string note = "1 file(s) differ in the newer version " + b.substr(0, 8) +
                           " and are not in this save; they stay as " + b.substr(0, 8) +
                           " has them on the service: src/arena.h";
  EXPECT_TRUE(Has(forced.out, note)) << forced;
  EXPECT_LT(forced.out.find(note), forced.out.find("Saved version")) << forced;
  EXPECT_TRUE(Has(forced.out, "  M src/parser.c\n")) << forced;
  std::vector<json> saves = Saves();
  ASSERT_EQ(saves.size(), 2u);  // theirs, then the forced one
  // Over the head it compared with, and no other.
  EXPECT_EQ(saves[1]["expectedHeadSha"], b);
  EXPECT_TRUE(Has(Cat("src/arena.h"), "// their line\n"));
  const std::string v = Head();
  json m = Manifest(Dir("work"));
  EXPECT_EQ(m["versionSha"], v);
  EXPECT_EQ(m["bases"], json({{"src/arena.h", a}}));

  // Nothing to send: the file behind is named, with the downloads that bring it.
  auto nothing = Save("work");
  ASSERT_EQ(nothing.code, 0) << nothing;
  EXPECT_TRUE(Has(nothing.out, "1 file(s) here are behind version " + v.substr(0, 8) +
                                   ", which this workspace names: src/arena.h\n"))
      << nothing;
  EXPECT_TRUE(Has(nothing.out, "      corvane changeset download " + kArena + " --project " +
                                   kProject + " --out " + Dir("work-")))
      << nothing;
  EXPECT_TRUE(Has(nothing.out,
                  "    or over this one, which overwrites src/arena.h:\n"
                  "      corvane changeset download " +
                      kArena + " --project " + kProject + " --out work --force\n"))
      << nothing;
  EXPECT_TRUE(Has(nothing.out, "No changes to save.")) << nothing;
  EXPECT_EQ(Saves().size(), 2u);

  // The edit of the file behind is refused as stale, with the same steps.
  WriteFile(Dir("work/src/arena.h"), ReadIf(Dir("work/src/arena.h")).value() + "// mine\n");
  auto stale = Save("work");
  ASSERT_EQ(stale.code, 9) << stale;
  EXPECT_TRUE(Has(stale.err, "changeset " + kArena + " moved on from " + a.substr(0, 8) + " to " +
                                 v.substr(0, 8) +
                                 ", so nothing was written\n1 file(s) here are as " +
                                 a.substr(0, 8) +
                                 " has them, and a newer version changed them: src/arena.h\n\n"
                                 "Read the new version into a second directory"))
      << stale;
  EXPECT_TRUE(Has(stale.err, forcedLine)) << stale;
  EXPECT_EQ(Saves().size(), 2u);
  EXPECT_TRUE(Has(Cat("src/arena.h"), "// their line\n"));

  // Forced, the edit goes over their line, as asked, and nothing is behind.
  auto over = Save("work", {"--force"});
  ASSERT_EQ(over.code, 0) << over;
  EXPECT_TRUE(Has(over.out, "  M src/arena.h\n")) << over;
  EXPECT_FALSE(Has(over.out, "differ in the newer version")) << over;
  EXPECT_TRUE(Has(Cat("src/arena.h"), "// mine\n"));
  EXPECT_FALSE(Manifest(Dir("work")).contains("bases"));
  auto clean = Save("work");
  EXPECT_FALSE(Has(clean.out, "behind")) << clean;
}

// A file the newer version added, or removed, is behind too: creating the
// one, or editing the other, would go over that change.
TEST_F(BehindTest, AddedAndRemovedFilesAreBehindToo) {
  ASSERT_EQ(Download("work").code, 0);
  const std::string a = Manifest(Dir("work"))["versionSha"];
  WriteFile(Dir("other/docs/added.md"), "theirs\n");
  ASSERT_EQ(Run({"changeset", "save", kArena, "docs/added.md", "--delete", "Makefile", "-p",
                 kProject, "--root", "other", "-m", "Theirs"})
                .code,
            0);
  WriteFile(Dir("work/README.md"), "# mine\n");
  auto forced = Save("work", {"--force"});
  ASSERT_EQ(forced.code, 0) << forced;
  EXPECT_TRUE(Has(forced.out, "2 file(s) differ in the newer version ")) << forced;
  EXPECT_TRUE(Has(forced.out, " has them on the service: Makefile, docs/added.md\n")) << forced;
  EXPECT_EQ(Manifest(Dir("work"))["bases"], json({{"Makefile", a}, {"docs/added.md", a}}));

  for (const auto& [path, write] :
       std::vector<std::pair<std::string, bool>>{{"docs/added.md", true}, {"Makefile", true}}) {
    SCOPED_TRACE(path);
    WriteFile(Dir("work/" + path), "mine\n");
    auto r = Save("work");
    EXPECT_EQ(r.code, 9) << r;
    EXPECT_TRUE(Has(r.err, "here are as " + a.substr(0, 8) +
                               " has them, and a newer version changed them: " + path + "\n"))
        << r;
    (void)write;
    ASSERT_TRUE(lib::sys::Remove(Dir("work/" + path)).ok());
  }
  EXPECT_EQ(Saves().size(), 2u);
  // Both gone here as on the service: nothing is left to tell of Makefile.
  auto settled = Save("work");
  ASSERT_EQ(settled.code, 0) << settled;
  EXPECT_EQ(Manifest(Dir("work"))["bases"], json({{"docs/added.md", a}}));
}

// A save of named paths from the workspace keeps the same record: a named
// file behind is refused, and a forced one leaves the others behind.
TEST_F(BehindTest, NamedPathsFromTheWorkspaceKeepTheRecord) {
  ASSERT_EQ(Download("work").code, 0);
  const std::string a = Manifest(Dir("work"))["versionSha"];
  TheirLineOn("src/arena.h", "// their line");
  WriteFile(Dir("work/README.md"), "# mine\n");
  auto forced = Run({"changeset", "save", kArena, "README.md", "-p", kProject, "--root", "work",
                     "-m", "Mine", "--force"});
  ASSERT_EQ(forced.code, 0) << forced;
  EXPECT_TRUE(Has(forced.out, "differ in the newer version")) << forced;
  json m = Manifest(Dir("work"));
  EXPECT_EQ(m["versionSha"], Head());
  EXPECT_EQ(m["bases"], json({{"src/arena.h", a}}));

  WriteFile(Dir("work/src/arena.h"), "// mine\n");
  auto named = Run(
      {"changeset", "save", kArena, "src/arena.h", "-p", kProject, "--root", "work", "-m", "Mine"});
  EXPECT_EQ(named.code, 9) << named;
  EXPECT_TRUE(Has(named.err, "a newer version changed them: src/arena.h")) << named;
  EXPECT_EQ(Saves().size(), 2u);  // theirs and the forced one
}

// The manifest's record of files behind is read alike by its three readers,
// refused when malformed, and left out when empty, so that a manifest of a
// workspace with nothing behind is the one an older version writes and
// reads; the older version's manifest reads with nothing behind.
TEST_F(BehindTest, TheRecordOfFilesBehindInTheManifest) {
  struct Case {
    const char* name;
    std::string text;
    bool corrupt;
    std::map<std::string, std::string> bases;
  };
  const Case cases[] = {
      {"as written",
       R"({"changesetId":"c","files":{"a":"h"},"bases":{"a":"s1","b":"s2"}})",
       false,
       {{"a", "s1"}, {"b", "s2"}}},
      {"null", R"({"changesetId":"c","files":{"a":"h"},"bases":null})", false, {}},
      {"an older manifest",
       R"({"projectId":"p","changesetId":"c","versionSha":"v","files":{"a":"h"},"stats":{}})",
       false,
       {}},
      {"a later entry wins",
       R"({"changesetId":"c","bases":{"a":"x","a":"s"}})",
       false,
       {{"a", "s"}}},
      {"escaped", R"({"changesetId":"c","bases":{"a\/b":"s"}})", false, {{"a/b", "s"}}},
      {"not a map", R"({"changesetId":"c","bases":["a"]})", true, {}},
      {"a text", R"({"changesetId":"c","bases":"a"})", true, {}},
      {"a version not a text", R"({"changesetId":"c","bases":{"a":1}})", true, {}},
      {"a version a map", R"({"changesetId":"c","bases":{"a":{"b":"c"}}})", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manifestFile f{"m/.corvane/changeset.json", c.text, 1};
    auto tree = readManifestTree(f);
    auto plain = readPlainManifest(c.text);
    auto events = readManifestEvents(c.text);
    if (c.corrupt) {
      ASSERT_FALSE(tree.ok());
      EXPECT_TRUE(Has(tree.error().Text(), "corrupt workspace manifest")) << tree.error().Text();
      EXPECT_FALSE(plain);
      EXPECT_FALSE(events);
      continue;
    }
    ASSERT_TRUE(tree.ok()) << tree.error().Text();
    EXPECT_EQ(tree->Bases, c.bases);
    if (plain) {
      EXPECT_EQ(plain->Bases, c.bases);
    }
    if (events) {
      EXPECT_EQ(events->Bases, c.bases);
    }
    EXPECT_TRUE(plain || events);
  }

  workspaceManifest m;
  m.ChangesetID = "c";
  m.Files = {{"a", "h"}};
  ASSERT_TRUE(lib::sys::MkdirAll(Dir("w"), 0755).ok());
  ASSERT_TRUE(writeManifest(Dir("w"), m).ok());
  const std::string without = ReadIf(Dir("w/.corvane/changeset.json")).value();
  EXPECT_EQ(without,
            "{\n  \"projectId\": \"\",\n  \"changesetId\": \"c\",\n  \"versionSha\": \"\",\n"
            "  \"files\": {\n    \"a\": \"h\"\n  },\n  \"stats\": {}\n}\n");
  m.Bases = {{"a", "s"}};
  ASSERT_TRUE(writeManifest(Dir("w"), m).ok());
  auto back = readManifest(Dir("w"));
  ASSERT_TRUE(back.ok() && *back);
  EXPECT_EQ((*back)->Bases, m.Bases);
  EXPECT_TRUE(readPlainManifest(ReadIf(Dir("w/.corvane/changeset.json")).value()));
}

// ---- the workspace's own folder and git

class OwnFilesTest : public BehindTest {
 protected:
  std::string Git(const std::string& dir, std::vector<std::string> args) {
    std::vector<std::string> all = {"-C", dir,
                                    "-c", "user.name=T",
                                    "-c", "user.email=t@example.com",
                                    "-c", "commit.gpgsign=false"};
    all.insert(all.end(), args.begin(), args.end());
    lib::sys::Command c("git", all);
    auto out = lib::sys::Run(lib::base::Context::Background(), c);
    EXPECT_TRUE(out.ok()) << "git " << args[0] << ": " << (out ? "" : out.error().Text());
    return out ? out->out : "";
  }
  testing::RunResult SaveFromGit(const std::string& root) {
    return Run(
        {"changeset", "save", kArena, "--from-git", "-p", kProject, "--root", root, "-m", "Mine"});
  }
  std::vector<std::string> SentPaths() {
    std::vector<std::string> out;
    std::vector<json> saves = Saves();
    if (saves.empty()) return out;
    for (const json& op : saves.back()["fileOperations"]) out.push_back(op["path"]);
    return out;
  }
};

// A workspace downloaded and committed whole, as `git add -A` takes it: the
// download's ignore file keeps the manifest out of git, and where an older
// workspace has it committed, every save from git leaves it out and says so.
TEST_F(OwnFilesTest, SaveFromGitNeverSendsTheManifest) {
  ASSERT_EQ(Download("work").code, 0);
  EXPECT_EQ(ReadIf(Dir("work/.corvane/.gitignore")), "*\n");
  Git(Dir("work"), {"init", "-q"});
  Git(Dir("work"), {"add", "-A"});
  EXPECT_FALSE(Has(Git(Dir("work"), {"ls-files"}), ".corvane")) << "git took the own folder";
  Git(Dir("work"), {"commit", "-q", "-m", "download"});
  WriteFile(Dir("work/README.md"), "# mine\n");
  auto first = SaveFromGit(Dir("work"));
  ASSERT_EQ(first.code, 0) << first;
  EXPECT_FALSE(Has(first.err, "Left out")) << first;
  EXPECT_EQ(SentPaths(), std::vector<std::string>{"README.md"});

  // A workspace of an older download: no ignore file, the manifest committed.
  ASSERT_EQ(Download("old").code, 0);
  ASSERT_TRUE(lib::sys::Remove(Dir("old/.corvane/.gitignore")).ok());
  Git(Dir("old"), {"init", "-q"});
  Git(Dir("old"), {"add", "-A"});
  Git(Dir("old"), {"commit", "-q", "-m", "download"});
  const std::string own =
      "Left out .corvane/changeset.json: .corvane holds this program's own files, which are never "
      "uploaded\n";
  // The first save rewrites the committed manifest; git reports it from then on.
  for (const auto& [edit, lines] :
       std::vector<std::pair<std::string, size_t>>{{"one", 0}, {"two", 1}, {"three", 1}}) {
    SCOPED_TRACE(edit);
    WriteFile(Dir("old/src/parser.c"), edit + "\n");
    auto r = Run({"changeset", "save", kArena, "--from-git", "-p", kProject, "--root", Dir("old"),
                  "-m", "Mine", "--force"});
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_EQ(Count(r.err, own), lines) << r;
    EXPECT_EQ(SentPaths(), std::vector<std::string>{"src/parser.c"});
  }
  // A .corvane element anywhere else is still refused.
  WriteFile(Dir("old/src/.corvane/x"), "x\n");
  auto below = SaveFromGit(Dir("old"));
  EXPECT_EQ(below.code, 1) << below;
  EXPECT_TRUE(Has(below.err,
                  "refusing to save \"src/.corvane/x\": the path goes into a .corvane "
                  "folder"))
      << below;
}

// ---- the property

// One file as the test knows it: what the service's newest version must
// hold (the last change anyone made to it), what the workspace holds, the
// content that copy came from, and whether the user edited it since.
struct ModelFile {
  std::optional<std::string> service, local, base;
  bool edited = false;
};

class BehindPropertyTest : public BehindTest {
 protected:
  // The newest version's files, as a download into a folder of its own
  // gives them.
  std::map<std::string, std::string> ServiceFiles() {
    std::string out = Dir("snap" + std::to_string(snaps_++));
    auto r = Download(out);
    EXPECT_EQ(r.code, 0) << r;
    std::map<std::string, std::string> files;
    auto paths = listWorkspaceFiles(out);
    EXPECT_TRUE(paths.ok());
    if (!paths.ok()) return files;
    for (const std::string& p : *paths) files[p] = ReadIf(out + "/" + p).value_or("");
    return files;
  }

  // Every file the service holds is what the model says, and no other.
  void CheckService(std::map<std::string, ModelFile>& model, const std::string& trace) {
    std::map<std::string, std::string> now = ServiceFiles();
    for (auto& [path, f] : model) {
      auto it = now.find(path);
      std::optional<std::string> got;
      if (it != now.end()) got = it->second;
      EXPECT_EQ(got, f.service) << path << " lost its last change after:\n" << trace;
    }
    for (const auto& [path, content] : now) {
      EXPECT_TRUE(model.count(path)) << path << " appeared after:\n" << trace;
    }
  }

  int snaps_ = 0;
};

// Random roads of a workspace's operations, each step checked: the
// service's newest version holds, for every file, the last change anyone
// made to it (the user's saved edit or another's later version), never an
// older content nobody saved after it; and no save succeeds that sent a
// file whose copy came from an older content than the service held,
// unless forced and edited by the user.
TEST_F(BehindPropertyTest, NoRoadLosesAChange) {
  const std::vector<std::string> pool = {"README.md", "src/arena.h", "notes/new.txt"};
  constexpr int kRoads = 6, kSteps = 12;
  int written = 0;
  bool sent = false;
  for (int road = 0; road < kRoads && !HasFailure(); ++road) {
    std::mt19937 rng(static_cast<unsigned>(road) * 7919u + 1u);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::string work = Dir("road" + std::to_string(road));
    std::string trace = "road " + std::to_string(road) + ":";
    ASSERT_EQ(Download(work).code, 0);
    std::map<std::string, ModelFile> model;
    for (const auto& [path, content] : ServiceFiles()) model[path] = {content, content, content};
    for (const std::string& p : pool) model.try_emplace(p);
    auto downloaded = [&](bool over) {
      for (auto& [path, f] : model) {
        if (f.service) {
          f.local = f.base = f.service;
          f.edited = false;
        } else if (over && f.local) {
          // Left in place, and named so: the user's own file from now on.
          f.base = std::nullopt;
          f.edited = true;
        } else if (!over) {
          f = {std::nullopt, std::nullopt, std::nullopt, false};
        }
      }
    };

    // A save from the workspace: refused with nothing sent, or what it sent
    // is what the folder holds, and each file it sent came from the content
    // the service held, unless forced over it by the user's own edit.
    auto save = [&](bool force) {
      const size_t before = Saves().size();
      auto r = Save(work, force ? std::vector<std::string>{"--force"} : std::vector<std::string>{});
      std::vector<json> saves = Saves();
      if (r.code == 9) {
        EXPECT_EQ(saves.size(), before) << "a refused save sent something: " << trace;
        return;
      }
      ASSERT_EQ(r.code, 0) << r << trace;
      if (saves.size() == before) return;  // nothing to send
      ASSERT_EQ(saves.size(), before + 1) << trace;
      sent = true;
      for (const json& op : saves.back()["fileOperations"]) {
        std::string path = op["path"];
        ModelFile& sent = model[path];
        std::optional<std::string> content;
        if (op["operation"] != "delete") content = op["content"].get<std::string>();
        EXPECT_EQ(content, sent.local) << path << " sent as the folder does not hold it";
        if (sent.base != sent.service) {
          EXPECT_TRUE(force && sent.edited)
              << "the save sent " << path << " from an older content over a newer change:\n"
              << trace;
        }
        sent.service = sent.base = content;
        sent.edited = false;
      }
    };
    for (int step = 0; step < kSteps && !HasFailure(); ++step) {
      const std::string& p = pool[pick(static_cast<int>(pool.size()))];
      ModelFile& f = model[p];
      const std::string mark = std::to_string(++written);
      switch (pick(10)) {
        case 0:
        case 1:
        case 2: {  // the user edits, or removes, a file
          if (f.local && pick(4) == 0) {
            trace += " rm " + p;
            ASSERT_TRUE(lib::sys::Remove(work + "/" + p).ok());
            f.local = std::nullopt;
          } else {
            trace += " edit " + p;
            f.local = "user " + mark + "\nkeep\n";
            WriteFile(work + "/" + p, *f.local);
          }
          f.edited = true;
          break;
        }
        case 3: {  // another client's version
          std::string other = Dir("other" + mark);
          testing::RunResult r;
          if (f.service && pick(3) == 0) {
            trace += " their-rm " + p;
            r = Run({"changeset", "save", kArena, "--delete", p, "-p", kProject, "--root", other,
                     "-m", "Theirs"});
            f.service = std::nullopt;
          } else {
            trace += " their-edit " + p;
            std::string content = "theirs " + mark + "\nkeep\n";
            WriteFile(other + "/" + p, content);
            r = Run(
                {"changeset", "save", kArena, p, "-p", kProject, "--root", other, "-m", "Theirs"});
            f.service = content;
          }
          ASSERT_EQ(r.code, 0) << r << trace;
          break;
        }
        case 4: {  // a patch applied to the newest version
          if (!f.service || f.service->empty() || f.service->back() != '\n') break;
          trace += " apply " + p;
          size_t lines =
              static_cast<size_t>(std::count(f.service->begin(), f.service->end(), '\n'));
          std::string diff =
              "--- a/" + p + "\n+++ b/" + p + "\n@@ -1," + std::to_string(lines) + " +1,1 @@\n";
          for (size_t at = 0; at < f.service->size();) {
            size_t nl = f.service->find('\n', at);
            diff += "-" + f.service->substr(at, nl - at) + "\n";
            at = nl + 1;
          }
          diff += "+applied " + mark + "\n";
          WriteFile(Dir("patch.diff"), diff);
          auto r = Run({"changeset", "apply", kArena, "-p", kProject, "--patch", Dir("patch.diff"),
                        "-m", "Patched"});
          ASSERT_EQ(r.code, 0) << r << trace;
          f.service = "applied " + mark + "\n";
          break;
        }
        case 5:
        case 6:
        case 7: {  // a save, or a forced one
          const bool force = pick(4) == 0;
          trace += force ? " save--force" : " save";
          save(force);
          break;
        }
        case 8: {  // downloaded again: into a folder of its own, or over this one
          if (pick(2) == 0) {
            work = Dir("road" + std::to_string(road) + "-" + mark);
            trace += " download-fresh";
            ASSERT_EQ(Download(work).code, 0);
            downloaded(false);
          } else {
            trace += " download-over";
            auto r = Download(work, {"--force"});
            ASSERT_EQ(r.code, 0) << r;
            downloaded(true);
          }
          break;
        }
        default: {  // an edit of one file, another's version of one, a forced save
          const std::string& q = pool[pick(static_cast<int>(pool.size()))];
          ModelFile& mine = model[q];
          mine.local = "user " + mark + "\nkeep\n";
          mine.edited = true;
          WriteFile(work + "/" + q, *mine.local);
          std::string other = Dir("other" + mark);
          std::string content = "theirs " + mark + "\nkeep\n";
          trace += " edit " + q + " their-edit " + p + " save--force";
          WriteFile(other + "/" + p, content);
          ASSERT_EQ(
              Run({"changeset", "save", kArena, p, "-p", kProject, "--root", other, "-m", "Theirs"})
                  .code,
              0);
          f.service = content;
          save(true);
          break;
        }
      }
      // The service changes only where someone writes: the model follows
      // the others' versions, and each save that sent something is checked
      // at once.
      if (std::exchange(sent, false)) CheckService(model, trace);
    }
    if (!HasFailure()) CheckService(model, trace);
  }
}

}  // namespace
}  // namespace commands::changeset

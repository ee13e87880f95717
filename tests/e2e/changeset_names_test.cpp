// A changeset file's name through every door: names the rule refuses are
// refused by apply, save and save --from-git before anything is written (and,
// where the name alone tells, before any request); awkward names it lets in
// go through apply, download, edit and save and come back byte for byte.

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "lib/base/context.h"

#include "lib/base/fmt.h"
#include "lib/sys/exec.h"
#include "lib/sys/fs.h"
#include "tests/e2e/fake_world_test.h"
#include "tests/fake/data.h"

namespace e2e {
namespace {

namespace d = fake::data;
using nlohmann::json;

// A path as git writes it in a diff: C-quoted, every byte it would escape
// escaped.
std::string GitQuoted(const std::string& path) {
  std::string out = "\"";
  for (unsigned char c : path) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      out += lib::base::Sprintf("\\%03o", static_cast<int64_t>(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A diff that creates each file with one line.
std::string CreatingDiff(const std::vector<std::string>& names) {
  std::string diff;
  for (const std::string& n : names) {
    diff += "diff --git " + GitQuoted("a/" + n) + " " + GitQuoted("b/" + n) +
            "\nnew file mode 100644\n--- /dev/null\n+++ " + GitQuoted("b/" + n) +
            "\n@@ -0,0 +1 @@\n+line of " + std::to_string(diff.size()) + "\n";
  }
  return diff;
}

class ChangesetNamesTest : public FakeWorldTest {
 protected:
  void SetUp() override {
    CLITest::SetUp();
    StartAndLogIn(kKey);
  }
  // The requests since the last call.
  std::vector<fake::LoggedRequest> Sent() {
    auto r = srv_->Requests();
    srv_->ClearRequests();
    return r;
  }
  // A version of the changeset with `ops`, saved as another client would
  // (the fake keeps what it is sent).
  void SaveAsAnotherClient(const json& ops) {
    std::string url = srv_->BaseURL() + "/quillmont-strell/api/code/projects/" + project_ +
                      "/changesets/" + cs_ + "/versions";
    auto posted = lib::sys::Run(
        lib::base::Context::Background(),
        lib::sys::Command(
            "curl",
            {"-sf", "-o", "/dev/null", "-X", "POST", "-H",
             "Authorization: Bearer " + std::string(kKey), "-H", "Content-Type: application/json",
             "--data", json({{"message", "elsewhere"}, {"fileOperations", ops}}).dump(), url}));
    ASSERT_TRUE(posted.ok()) << posted.error().Text();
  }
  static bool Writes(const std::vector<fake::LoggedRequest>& rs) {
    for (const auto& r : rs) {
      if (r.method != "GET") return true;
    }
    return false;
  }
  // Makes `name` a file below `dir` (with its folders); false where this
  // disk cannot hold it as a file at all.
  static bool Plant(const std::string& dir, const std::string& name, const std::string& content) {
    std::string path = dir + "/" + name;
    size_t slash = path.rfind('/');
    std::string folder = path.substr(0, slash);
    if (lib::sys::MkdirAll(folder, 0755).ok() == false) return false;
    WriteFile(path, content, 0644);
    return ReadFile(path) == content;
  }
  static void Git(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", dir});
    auto r = lib::sys::Run(lib::base::Context::Background(), lib::sys::Command("git", args));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
  }
  // A line run by sh in the working folder, as a user pastes it, with the
  // built program first on PATH.
  lib::base::Result<lib::sys::RunOutput> Sh(const std::string& line) {
    std::string bin = CORVANE_BIN;
    lib::sys::Command c("sh", {"-c", line});
    c.dir = work_;
    c.env = {"HOME=" + home_, "PATH=" + bin.substr(0, bin.rfind('/')) + ":/usr/bin:/bin"};
    return lib::sys::Run(lib::base::Context::Background(), c);
  }

  static constexpr const char* kKey = "names-key-0123456789";
  const std::string cs_ = d::kChangesetFastjsonArena;
  const std::string project_ = d::kProjectFastjson;
};

struct Refused {
  std::vector<std::string> names;
  std::string why;     // in the error
  bool alone = true;   // the names alone tell: refused before any request
  bool onDisk = true;  // this disk can hold them as files
};

const std::string kLong(256, 'n');
const Refused kRefused[] = {
    {{"\xff.c", "\xfe.c"}, "not valid UTF-8"},
    {{"caf\xe9.c"}, "not valid UTF-8"},
    {{"a\\b.c"}, "backslash"},
    {{"ctl\x01.c"}, "control character U+0001"},
    {{"cr\r.c"}, "U+000D"},
    {{"lf\n.c"}, "U+000A"},
    {{"esc\x1b.c"}, "U+001B"},
    {{"bel\x07.c"}, "U+0007"},
    {{"del\x7f.c"}, "U+007F"},
    {{"csi\xc2\x9b.c"}, "U+009B"},
    {{"README.MD"}, "differ only in letter case", false},
    {{"SRC/parser.c"}, "differ only in letter case", false},
    {{".git./config"}, "is the .git folder on NTFS or HFS+"},
    {{".git /config"}, "is the .git folder"},
    {{"GIT~1/config"}, "is the .git folder"},
    {{".git::$INDEX_ALLOCATION/config"}, "is the .git folder"},
    {{".g\xe2\x80\x8cit/config"}, "is the .git folder"},
    {{"\xef\xbb\xbf.git/config"}, "is the .git folder"},
    {{".corvane./changeset.json"}, "is the .corvane folder"},
    {{"CORVAN~1/changeset.json"}, "is the .corvane folder"},
    {{"src/" + kLong + ".c"}, "longer than 255 bytes", true, false},
    {{"\xc3\xbc.c", "u\xcc\x88.c"}, "Unicode normalisation"},
};

// A name in %q form as an error shows it: a long one cut to its first 120
// bytes with its length, one with letters outside ASCII (a twin's) with
// their code points where %q alone would not tell it from its twin.
std::string QuotedAsShown(const std::string& name) {
  if (name.size() > 200) {
    return lib::base::Sprintf("%q... (%d bytes)", name.substr(0, 120),
                              static_cast<int64_t>(name.size()));
  }
  bool ascii = std::all_of(name.begin(), name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return lib::base::Sprintf(ascii ? "%q" : "%+q", name);
}

std::string Shown(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += lib::base::Sprintf("%q ", n);
  return s;
}

// The three doors in refuse each name, write nothing, and leave nothing.
TEST_F(ChangesetNamesTest, RefusedNamesAreRefusedAtEveryDoorIn) {
  auto versionCount = [&] {
    Result v = Run({"--output-format", "json", "changeset", "versions", cs_, "-p", project_});
    return json::parse(v.out)["versions"].size();
  };
  const size_t before = versionCount();
  int n = 0;
  for (const Refused& row : kRefused) {
    SCOPED_TRACE(Shown(row.names));
    const std::string tag = std::to_string(n++);
    // Refused with the rule, the name in %q form, and nothing sent: no
    // write, and no request at all where the names alone tell.
    auto refused = [&](const Result& r, const char* door) {
      SCOPED_TRACE(door);
      EXPECT_EQ(r.code, 1) << r;
      EXPECT_TRUE(Contains(r.err, row.why)) << r.err;
      EXPECT_TRUE(Contains(r.err, QuotedAsShown(row.names.back())) ||
                  Contains(r.err, QuotedAsShown(row.names.front())))
          << r.err;
      auto sent = Sent();
      EXPECT_FALSE(Writes(sent));
      if (row.alone) {
        EXPECT_TRUE(sent.empty()) << sent.size() << " request(s), first " << sent.front().path;
      }
    };
    WriteFile(work_ + "/p" + tag + ".diff", CreatingDiff(row.names), 0644);
    Sent();
    refused(Run({"changeset", "apply", cs_, "-p", project_, "--patch", "p" + tag + ".diff", "-m",
                 "names"}),
            "apply");

    if (!row.onDisk) continue;
    // save of named paths, from a plain folder
    std::string dir = work_ + "/named" + tag;
    std::vector<std::string> args = {"changeset", "save", cs_,  "-p",   project_,
                                     "--root",    dir,    "-m", "names"};
    bool planted = true;
    for (const auto& name : row.names) planted = planted && Plant(dir, name, "x\n");
    if (!planted) continue;
    for (const auto& name : row.names) args.push_back(name);
    refused(Run(args), "save of paths");

    // save --from-git, from a checkout
    std::string repo = work_ + "/repo" + tag;
    ASSERT_TRUE(lib::sys::MkdirAll(repo, 0755).ok());
    Git(repo, {"init", "-q"});
    for (const auto& name : row.names) Plant(repo, name, "x\n");
    refused(Run({"changeset", "save", cs_, "-p", project_, "--root", repo, "--from-git", "-m",
                 "names"}),
            "save --from-git");
  }
  // No version was made by any of them.
  EXPECT_EQ(versionCount(), before);
}

// A workspace save judges the names of every file in the folder first.
TEST_F(ChangesetNamesTest, AWorkspaceSaveRefusesARefusedNameBeforeAnyRequest) {
  ASSERT_EQ(Run({"changeset", "download", cs_, "-p", project_, "--out", "ws"}).code, 0);
  for (const Refused& row : kRefused) {
    if (!row.alone || !row.onDisk) continue;
    SCOPED_TRACE(Shown(row.names));
    for (const auto& name : row.names) ASSERT_TRUE(Plant(work_ + "/ws", name, "x\n"));
    std::string manifest = ReadFile(work_ + "/ws/.corvane/changeset.json");
    Sent();
    Result s = Run({"changeset", "save", cs_, "-p", project_, "--root", "ws", "-m", "names"});
    EXPECT_EQ(s.code, 1) << s;
    EXPECT_TRUE(Contains(s.err, row.why)) << s.err;
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(ReadFile(work_ + "/ws/.corvane/changeset.json"), manifest);
    for (const auto& name : row.names) {
      std::string top = name.substr(0, name.find('/'));
      RemoveAll(work_ + "/ws/" + top);
    }
  }
}

// Awkward names the rule lets in: one file each, byte for byte, through
// apply, download, an edit and a save; listed once each.
TEST_F(ChangesetNamesTest, AwkwardGoodNamesComeBackAsTheyWent) {
  const std::vector<std::string> names = {
      "sp ace.c",        "tab\there.c",        "quo\"te.c",        "it's.c",
      "back`tick`.c",    "dollar$HOME.c",      "caf\xc3\xa9.c",    "\xe6\x97\xa5\xe6\x9c\xac.txt",
      "u\xcc\x88-nfd.c", "dir with space/x.c", " lead and trail ", "semi;colon&amp.c",
  };
  WriteFile(work_ + "/good.diff", CreatingDiff(names), 0644);
  Result a =
      Run({"changeset", "apply", cs_, "-p", project_, "--patch", "good.diff", "-m", "awkward"});
  ASSERT_EQ(a.code, 0) << a;
  // The summary shows a tab's name in %q form, so that it can be copied.
  EXPECT_TRUE(Contains(a.out, "  A \"tab\\there.c\"\n")) << a.out;
  EXPECT_TRUE(Contains(a.out, "  A sp ace.c\n")) << a.out;

  Result dl = Run({"changeset", "download", cs_, "-p", project_, "--out", "ws"});
  ASSERT_EQ(dl.code, 0) << dl;
  for (const std::string& n : names) {
    std::string content = ReadFile(work_ + "/ws/" + n);
    EXPECT_TRUE(content.rfind("line of ", 0) == 0) << n << ": " << content;
    WriteFile(work_ + "/ws/" + n, content + "edited\n", 0644);
  }
  Sent();
  Result s = Run({"--output-format", "json", "changeset", "save", cs_, "-p", project_, "--root",
                  "ws", "-m", "edited"});
  ASSERT_EQ(s.code, 0) << s;
  json saved = json::parse(s.out);
  std::vector<std::string> updated = saved["changes"]["updated"];
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(updated, sorted);
  EXPECT_TRUE(saved["changes"]["created"].empty()) << s.out;
  // The service got each name once, as it is.
  for (const auto& r : Sent()) {
    if (r.method != "POST") continue;
    json body = json::parse(r.body);
    std::vector<std::string> paths;
    for (const json& op : body["fileOperations"]) paths.push_back(op["path"]);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, sorted);
  }
  // An immediate second save finds nothing.
  Result again = Run({"changeset", "save", cs_, "-p", project_, "--root", "ws", "-m", "again"});
  EXPECT_TRUE(Contains(again.out, "No changes to save.")) << again;

  json files =
      json::parse(Run({"--output-format", "json", "changeset", "files", cs_, "-p", project_}).out);
  for (const std::string& n : names) {
    EXPECT_EQ(std::count(files["files"].begin(), files["files"].end(), n), 1) << n;
  }
  Result listed = Run({"changeset", "files", cs_, "-p", project_});
  EXPECT_TRUE(Contains(listed.out, "\n\"tab\\there.c\"\n")) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "\nsp ace.c\n")) << listed.out;
  // A name shown in quotes, passed as the listing says, names the file.
  const std::string marker = "in bash as $'...': ";
  size_t at = listed.out.find(marker);
  ASSERT_NE(at, std::string::npos) << listed.out;
  std::string hint = listed.out.substr(at + marker.size());
  hint = hint.substr(0, hint.find('\n'));
  EXPECT_TRUE(Contains(hint, "$'tab\\there.c'")) << hint;
  const std::string bin = CORVANE_BIN;
  lib::sys::Command bash("bash", {"-c", hint});
  bash.dir = work_;
  bash.env = {"HOME=" + home_, "PATH=" + bin.substr(0, bin.rfind('/')) + ":/usr/bin:/bin"};
  auto pasted = lib::sys::Run(lib::base::Context::Background(), bash);
  ASSERT_TRUE(pasted.ok()) << hint << ": " << pasted.error().Text();
  EXPECT_TRUE(Contains(pasted->out, "line of ")) << pasted->out;
  Result stat = Run({"changeset", "diff", cs_, "-p", project_, "--stat"});
  EXPECT_TRUE(Contains(stat.out, "\"tab\\there.c\"")) << stat.out;
  // Each stored file is the edited one.
  for (const std::string& n : names) {
    Result cat = Run({"changeset", "cat", cs_, n, "-p", project_});
    EXPECT_TRUE(Contains(cat.out, "edited\n")) << n << "\n" << cat;
  }
}

// A changeset made elsewhere with a name the rule refuses: the download
// names it, the rule and the way out, and writes nothing; the way out works.
TEST_F(ChangesetNamesTest, ADownloadOfARefusedNameSaysTheWayOut) {
  SaveAsAnotherClient(
      json::array({{{"path", "a\\b.c"}, {"content", "x\n"}, {"operation", "create"}}}));
  Result files = Run({"--output-format", "json", "changeset", "files", cs_, "-p", project_});
  ASSERT_TRUE(Contains(files.out, "\"a\\\\b.c\"")) << files;

  Result dl = Run({"changeset", "download", cs_, "-p", project_, "--out", "ws"});
  EXPECT_EQ(dl.code, 1) << dl;
  EXPECT_TRUE(Contains(dl.err,
                       "the changeset holds a file named \"a\\\\b.c\", which a download "
                       "cannot write as it is: the path holds a backslash"))
      << dl.err;
  std::string wayOut = "corvane changeset save " + cs_ + " --project " + project_ +
                       " --delete 'a\\b.c' --force -m 'Remove a file a download cannot write'";
  EXPECT_TRUE(Contains(dl.err,
                       "Nothing was written. Remove the file from the changeset, then "
                       "download again:\n  " +
                           wayOut))
      << dl.err;
  EXPECT_FALSE(Exists(work_ + "/ws"));
  // The way out, pasted into sh, then the download.
  auto out = Sh(wayOut);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_TRUE(Contains(out->out, "  D a\\b.c\n")) << out->out;
  EXPECT_EQ(Run({"changeset", "download", cs_, "-p", project_, "--out", "ws"}).code, 0);
}

// Names another client stored that the download cannot write as they are:
// it writes nothing, names every one (a count, the first ten), and each way
// out it prints, pasted into sh, removes exactly its file; a twin's newer
// name comes first. After them the download writes what is left, byte for
// byte.
TEST_F(ChangesetNamesTest, EveryStoredNameIsWrittenAsItIsOrHasAWayOut) {
  const std::vector<std::string> hostile = {std::string("a\0b.c", 5),
                                            "./lead.c",
                                            "dir/",
                                            "",
                                            "a//b.c",
                                            "a/./b.c",
                                            "sub/../up.c",
                                            "././x.c",
                                            "/abs.c",
                                            "\\lead.c",
                                            "README.MD",
                                            "\xc3\xbc.c",
                                            "u\xcc\x88.c"};
  // The NFD twin comes a version later than the rest.
  json first = json::array(), later = json::array();
  for (const std::string& n : hostile) {
    (n == hostile.back() ? later : first)
        .push_back({{"path", n}, {"content", "x\n"}, {"operation", "create"}});
  }
  SaveAsAnotherClient(first);
  SaveAsAnotherClient(later);
  auto listed = [&] {
    json files = json::parse(
        Run({"--output-format", "json", "changeset", "files", cs_, "-p", project_}).out);
    return std::set<std::string>(files["files"].begin(), files["files"].end());
  };
  const std::set<std::string> stored = listed();
  for (const std::string& n : hostile) ASSERT_TRUE(stored.count(n)) << n;

  // Each round pastes the lines printed; the last download writes it all.
  std::set<std::string> removed;
  bool sawCount = false;
  for (int round = 0;; ++round) {
    ASSERT_LT(round, 3);
    Result dl = Run({"changeset", "download", cs_, "-p", project_, "--out", "ws"});
    if (dl.code == 0) break;
    EXPECT_EQ(dl.code, 1) << dl;
    EXPECT_FALSE(Exists(work_ + "/ws")) << dl;
    if (round == 0) {
      // All at once, each with the rule it breaks; a long list is cut.
      EXPECT_TRUE(Contains(dl.err,
                           "the changeset holds 12 files that a download cannot write "
                           "as they are\n"))
          << dl.err;
      EXPECT_TRUE(Contains(dl.err, "\n  and 2 more\n")) << dl.err;
      EXPECT_TRUE(Contains(dl.err,
                           "\n  \"a\\x00b.c\": the path holds the control character "
                           "U+0000\n"))
          << dl.err;
      EXPECT_TRUE(Contains(dl.err, "\n  \"./lead.c\": the path has a . element\n")) << dl.err;
      EXPECT_TRUE(Contains(dl.err, "\n  \"dir/\": the path ends in /")) << dl.err;
      EXPECT_TRUE(Contains(dl.err, "\n  \"\": the path is empty\n")) << dl.err;
      EXPECT_TRUE(Contains(dl.err, "\n  \"/abs.c\": the path is absolute\n")) << dl.err;
      EXPECT_TRUE(Contains(dl.err, "\"sub/../up.c\": the path has a .. element")) << dl.err;
      EXPECT_FALSE(Contains(dl.err, "climbs")) << dl.err;
      EXPECT_TRUE(Contains(dl.err,
                           "\nThen download again for the rest, or see them all with: "
                           "corvane changeset files "))
          << dl.err;
      sawCount = true;
    } else {
      // The twins: both named, shown so that they differ (their ways out
      // too), the newcomer's way out first.
      EXPECT_TRUE(Contains(dl.err, "\"u\\u0308.c\" and \"\\u00fc.c\"")) << dl.err;
      EXPECT_TRUE(Contains(dl.err, "removing one is enough; the newer comes first")) << dl.err;
      for (auto [newer, older] : {std::pair{"--delete README.MD ", "--delete README.md "},
                                  {"--delete '\"u\\u0308.c\"' ", "--delete '\"\\u00fc.c\"' "}}) {
        size_t n = dl.err.find(newer), o = dl.err.find(older);
        ASSERT_NE(n, std::string::npos) << newer << "\n" << dl.err;
        ASSERT_NE(o, std::string::npos) << older << "\n" << dl.err;
        EXPECT_LT(n, o) << dl.err;
      }
    }
    size_t at = dl.err.find("download again");
    ASSERT_NE(at, std::string::npos) << dl.err;
    for (at = dl.err.find("\n  corvane changeset save ", at); at != std::string::npos;
         at = dl.err.find("\n  corvane changeset save ", at + 1)) {
      std::string line = dl.err.substr(at + 3, dl.err.find('\n', at + 1) - at - 3);
      // Only the newer twin goes: removing it is enough.
      if (Contains(line, "--delete README.md ") || Contains(line, "--delete '\"\\u00fc.c\"' "))
        continue;
      std::set<std::string> before = listed();
      auto out = Sh(line);
      ASSERT_TRUE(out.ok()) << line << "\n" << out.error().Text();
      std::set<std::string> after = listed(), gone;
      std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                          std::inserter(gone, gone.end()));
      ASSERT_EQ(gone.size(), 1u) << line;
      removed.insert(*gone.begin());
    }
  }
  EXPECT_TRUE(sawCount);
  // The files removed are the hostile ones, each once, the project's own kept;
  // of the NFC/NFD twins the newer one went.
  std::set<std::string> left = listed();
  for (const std::string& n : {std::string("README.md"), std::string("\xc3\xbc.c")}) {
    EXPECT_TRUE(left.count(n)) << n;
  }
  EXPECT_EQ(removed.size(), hostile.size() - 1);
  auto written = lib::sys::ReadDir(work_ + "/ws");
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(ReadFile(work_ + "/ws/README.md").rfind("# fastjson", 0), 0u);
  EXPECT_EQ(ReadFile(work_ + "/ws/\xc3\xbc.c"), "x\n");
}

// A refused apply of a diff redirected from a file names the file, so its
// hint runs when pasted into sh; pasted, it applies the diff.
TEST_F(ChangesetNamesTest, AStaleApplyFromARedirectedFileNamesTheFile) {
  WriteFile(work_ + "/fix.diff",
            "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-# fastjson\n+# FastJSON\n", 0644);
  auto r = Sh("corvane changeset apply " + cs_ + " -p " + project_ +
              " --patch - -m Title --version original < fix.diff");
  ASSERT_FALSE(r.ok());
  const auto* failed = lib::base::As<lib::sys::ExitError>(r.error());
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exitCode, 9) << failed->err;
  std::string err = failed->err;
  size_t at = err.find("\n  corvane changeset apply ");
  ASSERT_NE(at, std::string::npos) << err;
  std::string hint = err.substr(at + 3, err.find('\n', at + 1) - at - 3);
  EXPECT_TRUE(Contains(hint, "--patch " + work_ + "/fix.diff")) << hint;
  EXPECT_TRUE(Contains(hint, "--version latest")) << hint;
  EXPECT_FALSE(Contains(err, "pipe the same diff")) << err;
  auto pasted = Sh(hint);
  ASSERT_TRUE(pasted.ok()) << pasted.error().Text();
  EXPECT_TRUE(Contains(pasted->out, "Applied patch as version ")) << pasted->out;
}

}  // namespace
}  // namespace e2e

// Tests of the local workspace: `changeset download` and `changeset save`.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "internal/commands/changeset/changeset_testing_test.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/testing/run_test.h"
#include "lib/base/context.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/json/writer.h"
#include "lib/sys/exec.h"
#include "lib/sys/fs.h"
#include "lib/sys/git.h"
#include "lib/sys/path.h"
#include "lib/sys/rooted.h"
#include "tests/fake/data.h"

namespace commands::changeset {
namespace {

using nlohmann::json;
using testing::StrellPath;
namespace data = fake::data;
using namespace fixture;  // NOLINT

const std::string kDocs = data::kChangesetFastjsonDocs;

struct Entry {
  std::string name;
  std::string content;
  uint32_t mode = S_IFREG | 0644;
  bool stored = false;  // kept as it is rather than deflated
};

std::string MakeZip(const std::vector<Entry>& entries) {
  // libzip writes nothing for an archive without entries: the bare end record.
  if (entries.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  for (const Entry& e : entries) {
    zip_source_t* s = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_RAW);
    EXPECT_GE(idx, 0) << e.name;
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     e.mode << 16);
    if (e.stored) zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  EXPECT_EQ(zip_close(za), 0);
  std::string bytes;
  zip_source_open(out);
  char buf[4096];
  zip_int64_t n;
  while ((n = zip_source_read(out, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&err);
  return bytes;
}

std::string Read(const std::string& path) {
  auto got = lib::sys::ReadFile(path);
  return got.ok() ? *got : "<missing>";
}

void Write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class WorkspaceTest : public testing::CommandTest {
 protected:
  std::string Dir(const std::string& name) { return WorkDir() + "/" + name; }
  void ServeArchive(const std::string& cs, const std::string& zip) {
    fake::Answer a = fake::Answer::Text(200, zip);
    a.contentType = "application/zip";
    Fake().Enqueue("POST", kChangesets + "/" + cs + "/versions/download", a);
  }
  // The archive, with the file list the version's listing gives (the head
  // of the arena changeset).
  void ServeArchive(const std::string& cs, const std::string& zip,
                    const std::vector<std::string>& listed) {
    ServeArchive(cs, zip);
    Fake().Enqueue("GET", kChangesets + "/" + data::kShaFastjsonArena2 + "/files",
                   fake::Answer::JSON(200, json{{"files", listed}}.dump()));
  }
  testing::RunResult Download(const std::string& cs, const std::string& out,
                              std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"changeset", "download", cs, "-p", kProject, "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
  static constexpr int kDoorOutRounds = 12;
  // What the service answers a POST of `body` to `path`, sent as another
  // client would (straight to it: this program refuses such names).
  json PostAsAnotherClient(const std::string& path, const json& body) {
    auto posted = lib::sys::Run(
        lib::base::Context::Background(),
        lib::sys::Command(
            "curl", {"-sf", "--cacert", fake::CAFile(), "-X", "POST", "-H",
                     std::string("Authorization: Bearer ") + testing::kAPIKey, "-H",
                     "Content-Type: application/json", "--data", body.dump(), Fake().URL(path)}));
    EXPECT_TRUE(posted.ok()) << posted.error().Text();
    return posted.ok() ? json::parse(posted->out) : json();
  }
  // A new changeset of the project, with a version that creates `names`.
  std::string StoreAsAnotherClient(const std::vector<std::string>& names) {
    std::string cs = PostAsAnotherClient(kChangesets, {{"name", "elsewhere"}})["id"];
    json ops = json::array();
    for (const std::string& n : names) {
      ops.push_back({{"path", n}, {"content", "x"}, {"operation", "create"}});
    }
    PostAsAnotherClient(kChangesets + "/" + cs + "/versions",
                        {{"message", "elsewhere"}, {"fileOperations", ops}});
    return cs;
  }
  // The names the changeset's newest version holds.
  std::set<std::string> Listed(const std::string& cs) {
    auto r = Run({"--output-format", "json", "changeset", "files", cs, "-p", kProject});
    EXPECT_EQ(r.code, 0) << r;
    if (r.code != 0) return {};
    std::vector<std::string> files = json::parse(r.out)["files"];
    return {files.begin(), files.end()};
  }
  // A download wrote exactly the stored names, and reads them back.
  void ExpectWrittenAsStored(const std::string& dir, const std::set<std::string>& stored) {
    auto back = listWorkspaceFiles(dir);
    ASSERT_TRUE(back.ok()) << back.error().Text();
    EXPECT_EQ(std::set<std::string>(back->begin(), back->end()), stored);
    json files = Manifest(dir)["files"];
    std::set<std::string> recorded;
    for (auto it = files.begin(); it != files.end(); ++it) recorded.insert(it.key());
    EXPECT_EQ(recorded, stored);
  }
  // The way-out lines of a refused download.
  static std::vector<std::string> WayOuts(const std::string& err) {
    std::vector<std::string> lines;
    for (size_t at = err.find("\n  corvane changeset save "); at != std::string::npos;
         at = err.find("\n  corvane changeset save ", at + 1)) {
      size_t end = err.find('\n', at + 1);
      lines.push_back(err.substr(at + 3, end == std::string::npos ? end : end - at - 3));
    }
    return lines;
  }
  // The words sh makes of a line pasted into it.
  static std::vector<std::string> PastedIntoSh(const std::string& line) {
    auto words = lib::sys::Run(lib::base::Context::Background(),
                               lib::sys::Command("/bin/sh", {"-c", "printf '%s\\0' " + line}));
    EXPECT_TRUE(words.ok()) << line;
    std::vector<std::string> read;
    if (!words.ok()) return read;
    for (size_t from = 0, end; (end = words->out.find('\0', from)) != std::string::npos;
         from = end + 1) {
      read.push_back(words->out.substr(from, end - from));
    }
    return read;
  }
  std::vector<json> Saves(const std::string& cs) {
    std::vector<json> out;
    for (const auto& r : RequestsTo("POST", kChangesets + "/" + cs + "/versions"))
      out.push_back(json::parse(r.body));
    return out;
  }
  json Manifest(const std::string& dir) {
    return json::parse(Read(dir + "/.corvane/changeset.json"));
  }
  // The changeset's newest version.
  std::string Newest(const std::string& cs = kArena) {
    auto r = Run({"--output-format", "json", "changeset", "versions", cs, "-p", kProject});
    return json::parse(r.out)["versions"][0]["sha"];
  }
  // The operations of a save body, as "op path" lines in sorted order.
  static std::vector<std::string> Ops(const json& body) {
    std::vector<std::string> out;
    for (const json& op : body["fileOperations"])
      out.push_back(op["operation"].get<std::string>() + " " + op["path"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// ---- download

// The download's save hint pastes into a POSIX sh as it is printed, however
// odd the folder's name (a tab in it stays a tab), and the save it names
// reads that workspace.
TEST_F(WorkspaceTest, TheDownloadsSaveHintPastesIntoSh) {
  for (const std::string out : {"my `edits` $HOME it's\nnext", "tab\tin    name"}) {
    SCOPED_TRACE(out);
    auto r = Download(kArena, out);
    ASSERT_EQ(r.code, 0) << r;
    size_t at = r.out.find("Edit, then save: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string line = r.out.substr(at + std::string("Edit, then save: ").size());
    while (!line.empty() && line.back() == '\n') line.pop_back();
    auto words = lib::sys::Run(lib::base::Context::Background(),
                               lib::sys::Command("sh", {"-c", "printf '%s\\0' " + line}));
    ASSERT_TRUE(words.ok()) << line;
    std::vector<std::string> read;
    for (size_t from = 0, end; (end = words->out.find('\0', from)) != std::string::npos;
         from = end + 1) {
      read.push_back(words->out.substr(from, end - from));
    }
    const std::vector<std::string> want = {"corvane", "changeset", "save", kArena, "--project",
                                           kProject,  "--root",    out,    "-m",   "<message>"};
    ASSERT_EQ(read, want) << line;
    auto saved = Run(std::vector<std::string>(read.begin() + 1, read.end()));
    EXPECT_EQ(saved.code, 0) << saved;
    EXPECT_TRUE(Has(saved.out, "No changes to save.")) << saved;
  }
}

TEST_F(WorkspaceTest, DownloadWritesTheFilesAndTheManifest) {
  auto r = Download(kArena, "work");
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Downloaded 10 files to " + Dir("work") + "\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Edit, then save: corvane changeset save " + kArena + " --project " +
                             kProject + " --root work -m \"<message>\""))
      << r.out;
  EXPECT_TRUE(Has(r.err, "Downloading b28e4fad...")) << r.err;
  EXPECT_TRUE(Has(Read(Dir("work/src/arena.h")), "arena")) << Read(Dir("work/src/arena.h"));
  json m = Manifest(Dir("work"));
  EXPECT_EQ(m["projectId"], kProject);
  EXPECT_EQ(m["changesetId"], kArena);
  EXPECT_EQ(m["versionSha"], data::kShaFastjsonArena2);
  EXPECT_EQ(m["files"]["README.md"], hashContent(Read(Dir("work/README.md"))));
  // Declared order, not name order.
  EXPECT_EQ(Read(Dir("work/.corvane/changeset.json")).rfind("{\n  \"projectId\": ", 0), 0u);

  auto again = Download(kArena, "work");
  EXPECT_EQ(again.code, 1);
  EXPECT_TRUE(Has(again.err, Dir("work") + " is not empty; pass --force to overwrite its files"))
      << again;
}

TEST_F(WorkspaceTest, ArchiveNamesAreUnpackedSafely) {
  struct {
    const char* name;
    std::vector<Entry> entries;
    std::vector<std::string> listed;   // the version's own paths, as the service lists them
    std::vector<std::string> written;  // relative paths expected on disk
    std::string warning;               // expected on standard output
    int code = 0;
  } rows[] = {
      {"OneTopFolder",
       {{"project-abc/a.txt", "a"}, {"project-abc/sub/b.txt", "b"}},
       {"a.txt", "sub/b.txt"},
       {"a.txt", "sub/b.txt"},
       ""},
      // The version's files do live in one folder: it stays.
      {"OneTopFolderOfTheVersion",
       {{"src/main.c", "m"}, {"src/util.c", "u"}},
       {"src/main.c", "src/util.c"},
       {"src/main.c", "src/util.c"},
       ""},
      {"TwoTopLevels",
       {{"a.txt", "a"}, {"dir/b.txt", "b"}},
       {"a.txt", "dir/b.txt"},
       {"a.txt", "dir/b.txt"},
       ""},
      // A plain folder entry (no data) is no file; the files in it stay.
      {"FolderEntries",
       {{"src/", "", S_IFDIR | 0755}, {"src/a.c", "a"}, {"empty/", "", S_IFDIR | 0755}},
       {"src/a.c"},
       {"src/a.c"},
       ""},
      {"Symlink",
       {{"ok.txt", "ok"}, {"link", "/etc/passwd", S_IFLNK | 0777}},
       {"link", "ok.txt"},
       {"ok.txt"},
       "Skipped 1 symlink(s): link"},
      {"OnlySymlinks",
       {{"link", "/etc/passwd", S_IFLNK | 0777}},
       {"link"},
       {},
       "Skipped 1 symlink(s): link",
       1},
      {"Empty", {}, {}, {}, "", 1},
  };
  int n = 0;
  for (const auto& row : rows) {
    std::string dir = "ws" + std::to_string(n++);
    ServeArchive(kArena, MakeZip(row.entries), row.listed);
    auto r = Download(kArena, dir);
    EXPECT_EQ(r.code, row.code) << row.name << "\n" << r;
    if (!row.warning.empty()) {
      EXPECT_TRUE(Has(r.out, row.warning)) << row.name << "\n" << r.out;
    }
    for (const std::string& p : row.written) {
      EXPECT_TRUE(lib::sys::Exists(Dir(dir + "/" + p))) << row.name << ": " << p;
    }
    if (row.code == 0) {
      auto files = listWorkspaceFiles(Dir(dir));
      ASSERT_TRUE(files.ok());
      EXPECT_EQ(*files, row.written) << row.name;
      EXPECT_EQ(Manifest(Dir(dir))["files"].size(), row.written.size()) << row.name;
      EXPECT_TRUE(Has(r.out, "Downloaded " + std::to_string(row.written.size()) + " files"))
          << row.name << "\n"
          << r.out;
    } else {
      EXPECT_TRUE(Has(r.err, "the downloaded archive is empty")) << row.name << "\n" << r.err;
      EXPECT_FALSE(lib::sys::Exists(Dir(dir + "/.corvane/changeset.json"))) << row.name;
    }
  }
}

std::string WithName(std::string zip, size_t n, const std::string& name);

// A stored name is written byte for byte or refused: nothing rewritten (a
// NUL, a leading "./"), nothing dropped (an empty name, a trailing "/", a
// folder entry holding data); every refused name is named at once, with
// the rule it breaks and a way out for each.
TEST_F(WorkspaceTest, AStoredNameIsWrittenAsItIsOrRefusedWhole) {
  const std::string nul("a\0b.c", 5);
  struct {
    const char* name;
    std::string zip;
    std::vector<std::string> listed;
    std::vector<std::string> want;  // in the error
  } rows[] = {
      {"DotSlash",
       MakeZip({{"./x/a", "a"}, {"./x/b", "b"}}),
       {"./x/a", "./x/b"},
       {"the changeset holds 2 files that a download cannot write as they are\n",
        "\n  \"./x/a\": the path has a . element\n  \"./x/b\": the path has a . element\n",
        "--delete ./x/a --force", "--delete ./x/b --force"}},
      {"DotSlashBesideItsName",
       MakeZip({{"a.txt", "first"}, {"b.txt", "b"}, {"./a.txt", "second"}}),
       {"a.txt", "b.txt", "./a.txt"},
       {"the changeset holds a file named \"./a.txt\", which a download cannot write as it is: "
        "the path has a . element\nNothing was written. Remove the file from the changeset, then "
        "download again:\n  corvane changeset save " +
        kArena + " --project " + kProject + " --delete ./a.txt --force -m"}},
      {"Nul",
       WithName(MakeZip({{"a_b.c", "x"}}), 0, nul),
       {nul},
       {"\"a\\x00b.c\", which a download cannot write as it is: the path holds the control "
        "character U+0000",
        "--delete '\"a\\x00b.c\"' --force"}},
      {"Empty",
       MakeZip({{"", "x"}, {"ok.txt", "ok"}}),
       {"", "ok.txt"},
       {"\"\"", "--delete '' --force"}},
      {"TrailingSlashWithData",
       MakeZip({{"dir/", "data"}}),
       {"dir/"},
       {"\"dir/\", which a download cannot write as it is: the path ends in /"}},
      {"TrailingSlashListedAsAFile",
       MakeZip({{"dir/", ""}, {"ok.txt", "ok"}}),
       {"dir/", "ok.txt"},
       {"\"dir/\", which a download cannot write as it is: the path ends in /",
        "--delete dir/ --force"}},
      {"AFolderHoldingData",
       MakeZip({{"folder", "data", S_IFDIR | 0755}}),
       {"folder"},
       {"\"folder\", which a download cannot write as it is: the archive holds it as a folder, "
        "with data in it"}},
      {"Absolute",
       MakeZip({{"/abs.c", "x"}}),
       {"/abs.c"},
       {"the archive contains a path outside the download directory: /abs.c\nNothing was "
        "written",
        "--delete /abs.c --force"}},
      {"Backslash", MakeZip({{"\\lead.c", "x"}}), {"\\lead.c"}, {"--delete '\\lead.c' --force"}},
      {"DotDotBelowTheRoot",
       MakeZip({{"sub/../up.c", "x"}}),
       {"sub/../up.c"},
       {"the path has a .. element", "--delete sub/../up.c --force"}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string dir = "stored" + std::to_string(n++);
    ServeArchive(kArena, row.zip, row.listed);
    auto r = Download(kArena, dir);
    EXPECT_EQ(r.code, 1) << r;
    for (const std::string& w : row.want) EXPECT_TRUE(Has(r.err, w)) << w << "\n" << r.err;
    EXPECT_FALSE(Has(r.err, "climbs")) << r.err;
    EXPECT_FALSE(lib::sys::Exists(Dir(dir))) << r;
  }
}

// Many refused names: a count, the first ten with their way out, and where
// the rest are listed.
TEST_F(WorkspaceTest, ARefusalNamesEveryFileAtOnce) {
  std::vector<Entry> entries = {{"ok.txt", "ok"}};
  std::vector<std::string> listed = {"ok.txt"};
  for (int i = 0; i < 12; ++i) {
    entries.push_back({"bad" + std::to_string(i) + "\\x.c", "x"});
    listed.push_back(entries.back().name);
  }
  ServeArchive(kArena, MakeZip(entries), listed);
  auto r = Download(kArena, "many");
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err,
                  "the changeset holds 12 files that a download cannot write as they "
                  "are\n  \"bad0\\\\x.c\": the path holds a backslash"))
      << r.err;
  EXPECT_TRUE(Has(r.err,
                  "\n  and 2 more\nNothing was written. Remove them from the changeset, "
                  "then download again:\n"))
      << r.err;
  EXPECT_EQ(Count(r.err, "\n  corvane changeset save "), 10u) << r.err;
  EXPECT_TRUE(Has(r.err,
                  "Then download again for the rest, or see them all with: corvane "
                  "changeset files " +
                      kArena + " --project " + kProject))
      << r.err;
}

// The file list is asked only to tell a wrapping top folder from a real
// one: when it cannot be read the archive's paths are kept, and said so.
TEST_F(WorkspaceTest, ADownloadWhoseFileListFailsKeepsTheArchivesPaths) {
  const std::string files = kChangesets + "/" + data::kShaFastjsonArena2 + "/files";
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    std::string dir = "listless" + std::to_string(status);
    ServeArchive(kArena, MakeZip({{"project-abc/a.txt", "a"}, {"project-abc/sub/b.txt", "b"}}));
    Fake().Handle("GET", files, [status](const fake::LoggedRequest&) {
      return fake::Answer::JSON(status, R"({"detail":"no listing"})");
    });
    auto r = Download(kArena, dir);
    EXPECT_EQ(r.code, 0) << r;
    auto written = listWorkspaceFiles(Dir(dir));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, (std::vector<std::string>{"project-abc/a.txt", "project-abc/sub/b.txt"}));
    EXPECT_TRUE(Has(r.out,
                    "the version's file list could not be read, so the archive's paths are kept "
                    "as they are: failed to list files of version " +
                        std::string(data::kShaFastjsonArena2) + ": " + std::to_string(status)))
        << r.out;
    EXPECT_TRUE(Has(r.out, "Downloaded 2 files")) << r.out;
  }
}

// The archive goes to an unnamed file beside the folder on its way:
// whatever the end of the download, nothing is left there but the folder.
TEST_F(WorkspaceTest, TheArchiveOnItsWayLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::string archive;  // empty: the fake's own
    int code;
    const char* err;
    std::vector<std::string> left;  // in the parent folder
  };
  const Case cases[] = {
      {"downloaded", "", 0, "", {"ws"}},
      {"refused",
       MakeZip({{"ok.txt", "ok"}, {"../evil", "x"}}),
       1,
       "the archive contains a path outside the download directory: ../evil",
       {}},
      {"not an archive", "plain text", 1, "the downloaded archive could not be read", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string parent = Dir("parent" + std::to_string(n++));
    ASSERT_TRUE(lib::sys::MkdirAll(parent, 0755).ok());
    if (!c.archive.empty()) ServeArchive(kArena, c.archive, {"ok.txt", "../evil"});
    auto r = Download(kArena, parent + "/ws");
    EXPECT_EQ(r.code, c.code) << r;
    EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    auto left = lib::sys::ReadDir(parent);
    ASSERT_TRUE(left.ok()) << left.error().Text();
    std::vector<std::string> names;
    for (const auto& e : *left) names.push_back(e.name);
    EXPECT_EQ(names, c.left);
  }
}

TEST_F(WorkspaceTest, ArchivesWithForeignPathsAreRefusedWhole) {
  // Each archive holds a good file first: nothing at all may be written.
  const std::string outside = "the archive contains a path outside the download directory: ";
  const std::string unwritable = "\", which a download cannot write as it is: ";
  struct {
    const char* name;
    std::string want;
  } refused[] = {
      {"../evil", outside + "../evil"},
      {"sub/../../evil2", outside + "sub/../../evil2"},
      {"/tmp/evil", outside + "/tmp/evil"},
      {"..\\evil", outside + "..\\evil"},
      // Names a changeset may not hold, made elsewhere: named, with the way out.
      {".git/config", ".git/config" + unwritable + "the path goes into a .git folder"},
      {"sub/.git/config", "sub/.git/config" + unwritable + "the path goes into a .git folder"},
      {"sub/.GIT/config", "the path goes into a .GIT folder"},
      {".Git/hooks/pre-commit", "the path goes into a .Git folder"},
      {".corvane/changeset.json", "the path goes into a .corvane folder"},
      {"deep/.CORVANE/x", "the path goes into a .CORVANE folder"},
      {".git./config", "the path element \".git.\" is the .git folder on NTFS or HFS+"},
      {"a//b.txt", "the path has an empty element"},
      {"a/./b.txt", "the path has a . element"},
      // A backslash stays part of its name, which the download cannot write as it is.
      {"top\\a.txt", "the path holds a backslash, which a download writes as a folder separator"},
      {"dir\\file.txt",
       "Remove the file from the changeset, then download again:\n  corvane "
       "changeset save " +
           kArena + " --project " + kProject + " --delete 'dir\\file.txt' --force -m"},
  };
  int n = 0;
  for (const auto& row : refused) {
    std::string dir = "bad" + std::to_string(n++);
    ServeArchive(kArena, MakeZip({{"ok.txt", "ok"}, {row.name, "x"}}), {"ok.txt", row.name});
    auto r = Download(kArena, dir);
    EXPECT_EQ(r.code, 1) << row.name << "\n" << r;
    EXPECT_TRUE(Has(r.err, row.want)) << row.name << "\n" << r.err;
    auto left = lib::sys::ReadDir(Dir(dir));
    EXPECT_TRUE(!left.ok() || left->empty()) << row.name;
  }
  EXPECT_FALSE(lib::sys::Exists(WorkDir() + "/evil"));
  EXPECT_FALSE(lib::sys::Exists("/tmp/evil"));
}

// The zip bytes with the bytes at `offset` of the `n`th header of
// each kind named (local "PK\3\4", central "PK\1\2") changed by `change`.
std::string PatchHeaders(std::string zip, size_t n, bool local, bool central, size_t localOffset,
                         size_t centralOffset, const std::function<void(char*)>& change) {
  for (auto [sig, offset, wanted] : {std::tuple{"PK\x03\x04", localOffset, local},
                                     std::tuple{"PK\x01\x02", centralOffset, central}}) {
    if (!wanted) continue;
    size_t at = zip.find(sig, 0, 4);
    for (size_t i = 0; i < n && at != std::string::npos; ++i) at = zip.find(sig, at + 4, 4);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) change(&zip[at + offset]);
  }
  return zip;
}
// The `n`th entry's general-purpose flag bit set in both of its headers.
std::string WithFlag(std::string zip, size_t n, int bit) {
  return PatchHeaders(std::move(zip), n, true, true, 6, 8, [bit](char* p) {
    p[bit / 8] = static_cast<char>(p[bit / 8] | (1 << (bit % 8)));
  });
}
// The `n`th entry's name replaced by one of the same length in both headers.
std::string WithName(std::string zip, size_t n, const std::string& name) {
  return PatchHeaders(std::move(zip), n, true, true, 30, 46,
                      [&](char* p) { std::copy(name.begin(), name.end(), p); });
}
// The `n`th entry's uncompressed size made `size` in the headers chosen.
std::string WithSize(std::string zip, size_t n, uint32_t size, bool local, bool central) {
  return PatchHeaders(std::move(zip), n, local, central, 22, 24, [size](char* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(size >> (8 * i));
  });
}

// What cannot be written as the archive has it, found in the pass over its
// directory: the good file before it is never written, and no folder stays.
TEST_F(WorkspaceTest, ArchivesThatCannotBeWrittenAsTheyStandAreRefusedWhole) {
  const std::string fifty(50, 'x');
  const std::string controlName = "a\x1b]0;title\x07.txt";
  struct {
    const char* name;
    std::string zip;
    std::string want;
  } rows[] = {
      {"a file and a folder", MakeZip({{"ok.txt", "ok"}, {"a", "x"}, {"a/b", "y"}}),
       "the changeset holds a file named \"a/b\", which a download cannot write as it is: \"a\" "
       "would be both a file and a folder"},
      {"a folder and a file", MakeZip({{"ok.txt", "ok"}, {"a/b/c", "x"}, {"a/b", "y"}}),
       "the changeset holds a file named \"a/b\", which a download cannot write as it is: "
       "\"a/b\" would be both a file and a folder"},
      {"a folder entry and a file",
       MakeZip({{"ok.txt", "ok"}, {"d/", "", S_IFDIR | 0755}, {"d", "y"}}),
       "the changeset holds a file named \"d\", which a download cannot write as it is: \"d\" "
       "would be both a file and a folder"},
      {"files that differ in case",
       MakeZip({{"ok.txt", "ok"}, {"README.md", "x"}, {"readme.md", "y"}}),
       "the changeset holds a file named \"readme.md\", which a download cannot write as it is: "
       "\"README.md\" and \"readme.md\" differ only in letter case"},
      {"folders that differ in case",
       MakeZip({{"ok.txt", "ok"}, {"Src/a.c", "x"}, {"src/b.c", "y"}}),
       "the changeset holds a file named \"src/b.c\", which a download cannot write as it is: "
       "\"Src\" and \"src\" differ only in letter case"},
      {"an encrypted entry", WithFlag(MakeZip({{"ok.txt", "ok"}, {"b.txt", "x"}}), 1, 0),
       "the archive entry b.txt is encrypted, which a download cannot read"},
      {"a stored entry that lies",
       WithSize(MakeZip({{"ok.txt", "ok"}, {"b.txt", fifty, S_IFREG | 0644, true}}), 1, 20, true,
                true),
       "the archive entry b.txt claims 20 bytes but stores 50"},
      {"headers that disagree",
       WithSize(MakeZip({{"ok.txt", "ok"}, {"b.txt", fifty}}), 1, 20, false, true),
       "the downloaded archive could not be read: zip: zip archive inconsistent"},
      {"a control character", MakeZip({{"ok.txt", "ok"}, {controlName, "x"}}),
       "the changeset holds a file named \"a\\x1b]0;title\\a.txt\", which a download cannot "
       "write as it is: the path holds the control character U+001B"},
      {"a control character in a name flagged UTF-8",
       WithFlag(MakeZip({{"ok.txt", "ok"}, {controlName, "x"}}), 1, 11),
       "the downloaded archive could not be read: zip: the entry \"a\\x1b]0;title\\a.txt\" has a "
       "control character, U+001B, in its name"},
      {"a name flagged UTF-8 that is not",
       WithFlag(MakeZip({{"ok.txt", "ok"}, {"caf\xe9.txt", "x"}}), 1, 11),
       "the downloaded archive could not be read: zip: the entry \"caf\\xe9.txt\" is flagged "
       "UTF-8, but its name is not UTF-8"},
      {"an entry twice", WithName(MakeZip({{"ok.txt", "ok"}, {"no.txt", "x"}}), 1, "ok.txt"),
       "the downloaded archive could not be read: zip: the archive holds the entry \"ok.txt\" "
       "twice"},
      {"a C1 control character",
       MakeZip({{"ok.txt", "ok"},
                {"a\xc2\x9b"
                 "2J.txt",
                 "x"}}),
       "the path holds the control character U+009B"},
      // Only reading it shows this lie; as the first file, it leaves nothing.
      {"a first entry that inflates past its size",
       WithSize(MakeZip({{"sub/b.txt", fifty}, {"ok.txt", "ok"}}), 0, 20, true, true),
       "the archive entry sub/b.txt could not be extracted"},
  };
  int n = 0;
  for (const auto& row : rows) {
    std::string dir = "refused" + std::to_string(n++);
    ServeArchive(kArena, row.zip, {});
    auto r = Download(kArena, dir);
    EXPECT_EQ(r.code, 1) << row.name << "\n" << r;
    EXPECT_TRUE(Has(r.err, row.want)) << row.name << "\n" << r.err;
    EXPECT_FALSE(Has(r.err, "extracted before it stay")) << row.name << "\n" << r.err;
    EXPECT_FALSE(lib::sys::Exists(Dir(dir))) << row.name;
  }
}

TEST_F(WorkspaceTest, ArchiveLimits) {
  archiveLimits saved = extractLimits;
  extractLimits.maxEntries = 3;
  extractLimits.maxTotal = 100;
  extractLimits.ratioFloor = 1000;
  extractLimits.maxRatio = 10;
  std::string zeros(5000, '0');
  struct {
    const char* name;
    std::string zip;
    std::string want;
  } rows[] = {
      {"TooManyEntries", MakeZip({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}),
       "the archive holds 4 entries, more than the 3 a download takes"},
      {"TooLargeInAll", MakeZip({{"a", std::string(60, 'a')}, {"b", std::string(60, 'b')}}),
       "the archive's files add up to more than the 100 bytes a download takes (at b)"},
      {"Bomb", MakeZip({{"a", "1"}, {"zeros", zeros}}),
       "the archive entry zeros would inflate to 5000 bytes from "},
      {"InflatesPastItsSize",
       WithSize(MakeZip({{"a", std::string(20, 'a')}, {"b", std::string(50, 'x')}}), 1, 20, true,
                true),
       "the archive entry b could not be extracted"},
  };
  int n = 0;
  for (const auto& row : rows) {
    std::string dir = "lim" + std::to_string(n++);
    ServeArchive(kArena, row.zip, {});
    auto r = Download(kArena, dir);
    EXPECT_EQ(r.code, 1) << row.name << "\n" << r;
    EXPECT_TRUE(Has(r.err, row.want)) << row.name << "\n" << r.err;
    auto left = lib::sys::ReadDir(Dir(dir));
    if (row.name == std::string("InflatesPastItsSize")) {
      // The file before it stays, and the error says so; the partial one is gone.
      EXPECT_TRUE(Has(
          r.err, "1 file(s) extracted before it stay in " + Dir(dir) + "; no manifest was written"))
          << r.err;
      EXPECT_EQ(Read(Dir(dir + "/a")), std::string(20, 'a'));
      EXPECT_FALSE(lib::sys::Exists(Dir(dir + "/b")));
      continue;
    }
    EXPECT_TRUE(!left.ok() || left->empty()) << row.name;
  }
  extractLimits = saved;
}

// ---- the rule of names against the disks a download writes to

// Independent readings of what a disk makes of a name (not the program's):
// how each looks a name up among the names a folder holds. Names are kept
// as given on every one; the folder is taken to hold .git and .corvane at
// every depth (a checkout, a workspace, a nested one).
std::string Runes(std::string_view s, const std::function<void(char32_t, std::string&)>& f) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    lib::base::RuneAt r = lib::base::DecodeRune(s.substr(i));
    i += static_cast<size_t>(r.size);
    f(r.rune, out);
  }
  return out;
}
std::string Normalized(std::string_view s, int form) {
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                        static_cast<utf8proc_ssize_t>(s.size()), &out,
                        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | form));
  if (n < 0) return std::string(s);
  std::string r(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  free(out);
  return r;
}
// Unicode's case folding of one rune (its one-rune mapping; a rune that
// folds only to more keeps its lower case).
char32_t FoldedRune(char32_t r) {
  utf8proc_int32_t folded[4];
  int last = 0;
  auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(r), folded, 4, UTF8PROC_CASEFOLD,
                                   &last);
  if (n == 1) return static_cast<char32_t>(folded[0]);
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}
// Canonically composed, then each rune folded.
std::string Folded(std::string_view s) {
  return Normalized(
      Runes(Normalized(s, UTF8PROC_COMPOSE),
            [](char32_t r, std::string& out) { lib::base::AppendRune(out, FoldedRune(r)); }),
      UTF8PROC_COMPOSE);
}

struct DiskModel {
  const char* name;
  std::string seps;                                  // what separates folders
  std::function<std::string(std::string_view)> key;  // how an element is looked up
};
// An element that the disk takes for a reserved folder stands for it; any
// other is looked up by letter case and normalisation, as most disks do.
std::function<std::string(std::string_view)> Aliasing(
    std::function<std::string(std::string_view)> alias) {
  return [alias](std::string_view c) {
    std::string a = alias(c);
    return a == ".git" || a == ".corvane" ? a : Folded(c);
  };
}
const DiskModel kDisks[] = {
    {"a case-sensitive disk", "/", [](std::string_view c) { return std::string(c); }},
    {"a case-insensitive, normalisation-insensitive disk", "/", Folded},
    // NTFS: trailing dots and blanks dropped, ":" opens a stream, short
    // names stand for long ones, the backslash separates.
    {"NTFS", "/\\", Aliasing([](std::string_view c) {
       std::string k = Folded(c.substr(0, c.find(':')));
       while (!k.empty() && (k.back() == '.' || k.back() == ' ')) k.pop_back();
       // The short names NTFS gives the first few long names of a kind.
       for (auto [longName, shortName] : {std::pair{".git", "git~"}, {".corvane", "corvan~"}}) {
         std::string_view sn = shortName;
         if (k.size() == sn.size() + 1 && k.compare(0, sn.size(), sn) == 0 && k.back() >= '1' &&
             k.back() <= '4')
           return std::string(longName);
       }
       return k;
     })},
    // HFS+: the ignorable code points left out.
    {"HFS+", "/", Aliasing([](std::string_view c) {
       return Folded(Runes(c, [](char32_t r, std::string& out) {
         bool ignorable = (r >= 0x200c && r <= 0x200f) || (r >= 0x202a && r <= 0x202e) ||
                          (r >= 0x206a && r <= 0x206f) || r == 0xfeff;
         if (!ignorable) lib::base::AppendRune(out, r);
       }));
     })}};

// The names of the files the model folder holds after the names are
// written, as a walk reads them back; nullopt where a write cannot be made.
std::optional<std::set<std::string>> WriteToModel(const DiskModel& d,
                                                  const std::vector<std::string>& names) {
  struct node {
    std::string stored;
    bool file = false;
    std::map<std::string, node> children;  // by key
  };
  node root;
  for (const std::string& name : names) {
    node* at = &root;
    std::vector<std::string> parts;
    std::string part;
    for (char c : name) {
      if (d.seps.find(c) != std::string::npos) {
        parts.push_back(std::exchange(part, {}));
      } else {
        part += c;
      }
    }
    parts.push_back(part);
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string& p = parts[i];
      if (p.empty() || p == "." || p == ".." || p.size() > 255 || p.find('\0') != std::string::npos)
        return std::nullopt;
      std::string k = d.key(p);
      if (k == d.key(".git") || k == d.key(".corvane")) return std::nullopt;  // into its folder
      auto [it, added] = at->children.try_emplace(k, node{p, false, {}});
      bool last = i + 1 == parts.size();
      if (!added && (it->second.file || last)) return std::nullopt;  // one file, or file and folder
      it->second.file = last;
      at = &it->second;
    }
  }
  std::set<std::string> out;
  std::function<void(const node&, const std::string&)> walk = [&](const node& n,
                                                                  const std::string& path) {
    for (const auto& [k, c] : n.children) {
      std::string p = path.empty() ? c.stored : path + "/" + c.stored;
      if (c.file) out.insert(p);
      walk(c, p);
    }
  };
  walk(root, "");
  return out;
}

// A name as the service keeps it: through the program's JSON writer and
// read back.
bool SurvivesJSON(const std::string& name) {
  auto doc = lib::json::EncodeDocument(nlohmann::json(name));
  if (!doc.ok()) return false;
  return json::parse(*doc).get<std::string>() == name;
}
// A name as a terminal line shows it: nothing in it obeyed as a command.
bool ShowsOnATerminal(const std::string& name) {
  bool shows = true;
  Runes(name, [&](char32_t r, std::string&) {
    if ((r < 0x20 && r != '\t') || (r >= 0x7f && r <= 0x9f)) shows = false;
  });
  return shows;
}

// The names drawn from hostile alphabets: separators, dots, blanks, tabs,
// controls, bytes that are not UTF-8, composed and decomposed letters,
// HFS+'s ignorables, the reserved names and their NTFS spellings, letter
// case, and elements near the length limit.
std::vector<std::string> DrawNames(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {"a",
                                                  "b",
                                                  "A",
                                                  "README.md",
                                                  "readme.MD",
                                                  "src",
                                                  "SRC",
                                                  "/",
                                                  "/",
                                                  "/",
                                                  "\\",
                                                  ".",
                                                  "..",
                                                  " ",
                                                  "\t",
                                                  "\n",
                                                  "\r",
                                                  "\x01",
                                                  "\x1b",
                                                  "\x7f",
                                                  "\xc2\x9b",
                                                  "\xc2\xa0",
                                                  "\xff",
                                                  "\xfe",
                                                  "\xc3",
                                                  "\xc3\xbc",
                                                  "u\xcc\x88",
                                                  "\xe2\x80\x8c",
                                                  "\xef\xbb\xbf",
                                                  "\xe2\x80\xae",
                                                  ".git",
                                                  ".GIT",
                                                  "git",
                                                  "~1",
                                                  "~2",
                                                  "~5",
                                                  "GIT~1",
                                                  "corvan~1",
                                                  ":",
                                                  "::$INDEX_ALLOCATION",
                                                  ".corvane",
                                                  ".Corvane",
                                                  "\"",
                                                  "'",
                                                  "$(x)",
                                                  "\xe2\x84\xaa",
                                                  "k",
                                                  "\xc5\xbf",
                                                  "s",
                                                  "\xe6\x97\xa5",
                                                  std::string(120, 'x'),
                                                  std::string(135, 'y'),
                                                  std::string(254, 'z')};
  std::uniform_int_distribution<size_t> count(1, 2), len(1, 5), pick(0, pieces.size() - 1);
  std::vector<std::string> names(count(rng));
  for (std::string& n : names) {
    size_t k = len(rng);
    for (size_t i = 0; i < k; ++i) n += pieces[pick(rng)];
  }
  // Often the second is a twin of the first, or of its folder: its letters
  // in another case, its composed letters decomposed.
  if (names.size() == 2 && std::uniform_int_distribution<int>(0, 1)(rng)) {
    std::string twin = names[0];
    if (std::uniform_int_distribution<int>(0, 1)(rng)) twin = twin.substr(0, twin.rfind('/'));
    for (char& c : twin) {
      if (std::isalpha(static_cast<unsigned char>(c)) &&
          std::uniform_int_distribution<int>(0, 1)(rng))
        c = static_cast<char>(c ^ 0x20);
    }
    twin = lib::base::ReplaceAll(twin, "\xc3\xbc", "u\xcc\x88");
    names[1] = twin == names[0] ? twin : twin + (twin.size() < names[0].size() ? "/b" : "");
  }
  if (names.size() == 2 && names[0] == names[1]) names.pop_back();  // an archive holds one
  return names;
}

// Names another client may have stored: the hostile draw (what the
// service's JSON can carry of it), often reshaped with a NUL, a leading
// "./", a trailing "/", "//", "/./" or ".." elements, a leading "/" or
// backslash, or emptied; some are twins of a file the version holds.
// The shapes take turns, so that a few rounds meet them all.
std::vector<std::string> DrawStoredNames(std::mt19937& rng, int round) {
  std::vector<std::string> names = DrawNames(rng);
  for (std::string& more : DrawNames(rng)) names.push_back(std::move(more));
  // And one awkward name the rule lets in, to come back as it went.
  static const std::string kGood[] = {"tab\there.c", "sp ace ",  " lead",          "quo\"te'.c",
                                      "nb\xc2\xa0",  "$(x);&.c", "u\xcc\x88-nfd.c"};
  names.push_back(kGood[static_cast<size_t>(round) % std::size(kGood)] + std::to_string(round));
  int shape = round;
  for (std::string& n : names) {
    if (&n == &names.back()) break;
    if (!lib::base::ValidUTF8(n)) n = lib::base::ToValidUTF8(n, "_");
    size_t mid = n.size() / 2;  // on a rune's edge
    while (mid > 0 && (static_cast<unsigned char>(n[mid]) & 0xc0) == 0x80) --mid;
    switch (shape++ % 12) {
      case 0:
        n.insert(mid, 1, '\0');
        break;
      case 1:
        n = "./" + n;
        break;
      case 2:
        n += "/";
        break;
      case 3:
        n.insert(mid, "//");
        break;
      case 4:
        n.insert(mid, "/./");
        break;
      case 5:
        n = "sub/../" + n;
        break;
      case 6:
        n = "/" + n;
        break;
      case 7:
        n = "\\" + n;
        break;
      case 8:
        n = "";
        break;
      case 9:
        n = "readme.MD";
        break;  // a twin of the version's README.md
      default:
        break;
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The rule accepts a set of names exactly when the download writes them
// all and a read back of the folder gives the same names: on this disk,
// and in each model of the others; through the service's JSON; and shown
// on a terminal.
TEST_F(WorkspaceTest, TheRuleOfNamesIsWhatADownloadWritesAndReadsBack) {
  std::mt19937 rng(20261217);
  int accepted = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> names = DrawNames(rng);
    bool rule = findNameClash({}, names) == std::nullopt;
    for (const std::string& n : names) rule = rule && unsafePathReason(n).empty();

    std::set<std::string> want(names.begin(), names.end());
    bool reads = true;
    std::vector<Entry> entries;
    for (const std::string& n : names) entries.push_back({n, "x"});
    std::string root = Dir("prop" + std::to_string(round));
    workspaceManifest m;
    auto got = extractArchive(lib::base::Context::Background(), MakeZip(entries), root, m, &want);
    std::string seen = got.ok() ? "" : got.error().Text();
    if (got.ok()) {
      auto back = listWorkspaceFiles(root);
      reads = reads && back.ok() && std::set<std::string>(back->begin(), back->end()) == want;
      if (!reads) seen = "this disk read it back otherwise";
    } else {
      reads = false;
    }
    for (const DiskModel& d : kDisks) {
      auto back = WriteToModel(d, names);
      if (reads && back != want) {
        reads = false;
        seen = std::string(d.name) + " reads it back otherwise";
      }
    }
    for (const std::string& n : names) {
      if (reads && !SurvivesJSON(n)) seen = "the service keeps another name";
      if (reads && !ShowsOnATerminal(n)) seen = "a terminal obeys it";
      reads = reads && SurvivesJSON(n) && ShowsOnATerminal(n);
    }
    std::string shown;
    for (const std::string& n : names) shown += lib::base::Sprintf("%q ", n);
    ASSERT_EQ(rule, reads) << shown << "\n" << seen;
    (rule ? accepted : refused)++;
    (void)lib::sys::RemoveAll(root);
  }
  // The draw reaches both sides.
  EXPECT_GT(accepted, 300);
  EXPECT_GT(refused, 300);
}

// The same rule at the door out: names another client stored, as the
// service keeps and serves them. Either the download writes exactly the
// stored names and reads them back, or it writes nothing, and every way out
// it prints, pasted into sh, removes exactly the file it names; after them
// all the next download writes what is left.
TEST_F(WorkspaceTest, TheRuleOfNamesIsWhatADownloadWritesAndReadsBackOfAnotherClientsNames) {
  std::mt19937 rng(20261218);
  int written = 0, wayOuts = 0, twins = 0;
  for (int round = 0; round < kDoorOutRounds; ++round) {
    std::vector<std::string> names = DrawStoredNames(rng, round);
    std::string shown;
    for (const std::string& n : names) shown += lib::base::Sprintf("%q ", n);
    SCOPED_TRACE(shown);
    const std::string cs = StoreAsAnotherClient(names);
    std::set<std::string> stored = Listed(cs);
    std::vector<std::string> all(stored.begin(), stored.end());
    bool rule = findNameClash({}, all) == std::nullopt;
    for (const std::string& n : all) rule = rule && unsafePathReason(n).empty();

    const std::string out = Dir("door" + std::to_string(round));
    auto dl = Download(cs, out);
    ASSERT_EQ(dl.code == 0, rule) << dl;
    if (dl.code == 0) {
      ExpectWrittenAsStored(out, stored);
      written += static_cast<int>(names.size());
      continue;
    }
    EXPECT_FALSE(lib::sys::Exists(out)) << dl;
    std::vector<std::string> lines = WayOuts(dl.err);
    ASSERT_FALSE(lines.empty()) << dl.err;
    twins += Has(dl.err, "removing one is enough") ? 1 : 0;
    std::set<std::string> left = stored;
    for (const std::string& line : lines) {
      std::vector<std::string> words = PastedIntoSh(line);
      auto del = std::find(words.begin(), words.end(), "--delete");
      ASSERT_TRUE(words.size() > 2 && words[0] == "corvane" && del + 1 < words.end()) << line;
      // The file the line names: the one its --delete word shows.
      std::string meant = left.count(del[1]) ? del[1] : unquoteShown(del[1]).value_or(del[1]);
      ASSERT_TRUE(left.count(meant)) << line;
      auto removed = Run(std::vector<std::string>(words.begin() + 1, words.end()));
      ASSERT_EQ(removed.code, 0) << line << "\n" << removed;
      // It removed exactly that file: the one operation sent.
      json body = Saves(cs).back();
      EXPECT_EQ(Ops(body), std::vector<std::string>{"delete " + meant}) << line;
      left.erase(meant);
      ++wayOuts;
    }
    auto again = Download(cs, out);
    ASSERT_EQ(again.code, 0) << again;
    ExpectWrittenAsStored(out, left);
    for (const std::string& n : names) written += left.count(n) ? 1 : 0;
  }
  // The draw reaches both roads (drawn names written as they are, and
  // ways out), and twins.
  EXPECT_GE(written, kDoorOutRounds);
  EXPECT_GT(wayOuts, kDoorOutRounds);
  EXPECT_GT(twins, 0);
}

TEST_F(WorkspaceTest, ACancelledExtractionStopsAndSaysWhatIsLeft) {
  std::string zip = MakeZip({{"a.txt", "a"}, {"b.txt", "b"}});
  auto [ctx, cancel] = lib::base::WithCancel(lib::base::Context::Background());
  cancel();
  workspaceManifest m;
  auto got = extractArchive(ctx, zip, Dir("c"), m, nullptr);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(lib::base::Is(got.error(), lib::base::ErrCanceled)) << got.error().Text();
  EXPECT_FALSE(lib::sys::Exists(Dir("c/a.txt")));
  EXPECT_TRUE(m.Files.empty());
}

TEST_F(WorkspaceTest, ADeepTreeCanBeSavedAsItWasWritten) {
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "d/";
  deep += "leaf.txt";
  ServeArchive(kArena, MakeZip({{"top.txt", "t"}, {deep, "deep"}}), {});
  ASSERT_EQ(Download(kArena, "deep").code, 0);
  auto files = listWorkspaceFiles(Dir("deep"));
  ASSERT_TRUE(files.ok()) << files.error().Text();
  EXPECT_EQ(*files, (std::vector<std::string>{deep, "top.txt"}));
  // The leaf changes: the save walks and reads it.
  ASSERT_TRUE(lib::sys::WriteRootedFile(Dir("deep"), deep, "changed").ok());
  auto r = Run({"changeset", "save", kArena, "-p", kProject, "--root", "deep", "-m", "Deep"});
  ASSERT_EQ(r.code, 0) << r.err.substr(0, 2000);
  auto saves = Saves(kArena);
  ASSERT_EQ(saves.size(), 1u);
  // The version holds the arena's files, not these two: they are new.
  bool sent = false;
  for (const json& op : saves[0]["fileOperations"]) {
    if (op["path"] == deep) sent = op["content"] == "changed";
  }
  EXPECT_TRUE(sent);
}

TEST_F(WorkspaceTest, DownloadNeverWritesThroughALink) {
  std::string outside = Dir("outside");
  ASSERT_TRUE(lib::sys::MkdirAll(outside, 0755).ok());
  Write(outside + "/target.txt", "precious");
  ASSERT_TRUE(lib::sys::MkdirAll(Dir("ws"), 0755).ok());
  ASSERT_EQ(::symlink((outside + "/target.txt").c_str(), Dir("ws/a.txt").c_str()), 0);
  Write(Dir("ws/left.txt"), "mine");
  ServeArchive(kArena, MakeZip({{"a.txt", "new a"}}));
  auto r = Download(kArena, "ws", {"--force"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(Read(outside + "/target.txt"), "precious");  // the link was replaced, not followed
  struct stat st;
  ASSERT_EQ(::lstat(Dir("ws/a.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Read(Dir("ws/a.txt")), "new a");
  EXPECT_TRUE(Has(r.out, "1 file(s) in " + Dir("ws") +
                             " are not in this version and were left in place: left.txt"))
      << r.out;

  // A folder on the way that is a link is refused.
  ASSERT_TRUE(lib::sys::MkdirAll(Dir("ws2"), 0755).ok());
  ASSERT_EQ(::symlink(outside.c_str(), Dir("ws2/sub").c_str()), 0);
  ServeArchive(kArena, MakeZip({{"top.txt", "t"}, {"sub/planted.txt", "x"}}));
  auto refused = Download(kArena, "ws2", {"--force"});
  EXPECT_EQ(refused.code, 1) << refused;
  EXPECT_TRUE(Has(refused.err, "sub is a symbolic link")) << refused.err;
  EXPECT_FALSE(lib::sys::Exists(outside + "/planted.txt"));
}

// ---- save from the workspace

TEST_F(WorkspaceTest, SaveSendsTheWorkspaceChangesAndMovesTheManifest) {
  ASSERT_EQ(Download(kArena, "work").code, 0);
  Write(Dir("work/README.md"), "# changed\n");
  Write(Dir("work/NEW.txt"), "\xff\xfe binary");
  ASSERT_TRUE(lib::sys::Remove(Dir("work/Makefile")).ok());
  auto r = Run({"changeset", "save", kArena, "-p", kProject, "--root", "work", "-m", "Edit"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Saved version ")) << r.out;
  EXPECT_TRUE(Has(r.out, "  A NEW.txt\n  M README.md\n  D Makefile\n")) << r.out;
  auto saves = Saves(kArena);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(Ops(saves[0]),
            (std::vector<std::string>{"create NEW.txt", "delete Makefile", "update README.md"}));
  EXPECT_EQ(saves[0]["expectedHeadSha"], data::kShaFastjsonArena2);
  json m = Manifest(Dir("work"));
  EXPECT_NE(m["versionSha"], data::kShaFastjsonArena2);
  EXPECT_FALSE(m["files"].contains("Makefile"));
  EXPECT_EQ(m["files"]["NEW.txt"], hashContent("\xff\xfe binary"));

  auto again = Run({"--output-format", "json", "changeset", "save", kArena, "-p", kProject,
                    "--root", "work", "-m", "Edit"});
  ASSERT_EQ(again.code, 0) << again;
  json doc = json::parse(again.out);
  EXPECT_EQ(doc["saved"], false);
  EXPECT_EQ(doc["version"], m["versionSha"]);
  EXPECT_EQ(doc["changes"]["created"], json::array());
  EXPECT_EQ(Saves(kArena).size(), 1u);
}

// A save whose manifest cannot be written (here under a file-size limit)
// stands, and its warning says what the next save meets and what to run;
// that command then saves and records the version.
// What a workspace save leaves out that the other doors would refuse (a
// .git or .corvane below the top, or at the top in another letter case) is
// named in one line: on standard output in text, on standard error in JSON.
TEST_F(WorkspaceTest, ASaveNamesWhatItLeavesOut) {
  ASSERT_EQ(Download(kArena, "ws").code, 0);
  for (const char* p : {"ws/sub/.git/config", "ws/.GIT/x", "ws/deep/.Corvane/y", "ws/.git/HEAD",
                        "ws/src/.gitignore"}) {
    std::string path = Dir(p);
    ASSERT_TRUE(lib::sys::MkdirAll(path.substr(0, path.rfind('/')), 0755).ok());
    Write(path, "x\n");
  }
  const std::string line =
      "Not saved: .GIT, deep/.Corvane, sub/.git (a folder or file named .git or .corvane, in any "
      "letter case, is never uploaded)\n";
  auto text = Run({"changeset", "save", kArena, "-p", kProject, "--root", "ws", "-m", "x"});
  ASSERT_EQ(text.code, 0) << text;
  EXPECT_EQ(Count(text.out, line), 1u) << text.out;
  EXPECT_FALSE(Has(text.err, "Not saved")) << text.err;
  // Only the file the other doors let in went.
  ASSERT_EQ(Saves(kArena).size(), 1u);
  EXPECT_EQ(Ops(Saves(kArena)[0]), std::vector<std::string>{"create src/.gitignore"});

  auto doc = Run({"--output-format", "json", "changeset", "save", kArena, "-p", kProject, "--root",
                  "ws", "-m", "x"});
  ASSERT_EQ(doc.code, 0) << doc;
  EXPECT_EQ(json::parse(doc.out)["saved"], false) << doc.out;
  EXPECT_TRUE(Has(doc.err, "Warning: " + line)) << doc.err;
}

TEST_F(WorkspaceTest, ASaveWhoseManifestIsNotWrittenSaysWhatTheNextSaveMeets) {
  ASSERT_EQ(Download(kArena, "work").code, 0);
  const std::string manifest = Read(Dir("work/.corvane/changeset.json"));
  Write(Dir("work/README.md"), "# changed\n");
  testing::RunResult r;
  {
    testing::FileSizeLimit limit(64);
    r = Run({"changeset", "save", kArena, "-p", kProject, "--root", "work", "-m", "Edit"});
  }
  ASSERT_EQ(r.code, 0) << r;
  std::string version =
      json::parse(Run({"--output-format", "json", "changeset", "versions", kArena, "-p", kProject})
                      .out)["versions"][0]["sha"];
  EXPECT_TRUE(Has(r.out, "Saved version " + version)) << r;
  EXPECT_EQ(Read(Dir("work/.corvane/changeset.json")), manifest);
  const std::string hint = "  corvane changeset save " + kArena + " --project " + kProject +
                           " --root work -m \"<message>\" --force\n";
  EXPECT_TRUE(Has(r.err, "Warning: could not update the workspace manifest: ")) << r;
  EXPECT_TRUE(Has(r.err,
                  "file too large\nIt still records version b28e4fad, so the next save "
                  "from " +
                      Dir("work") + " will take " + version.substr(0, 8) +
                      ", saved just now, for a newer version and refuse. Once the manifest "
                      "can be written, and while " +
                      version.substr(0, 8) + " is the newest version, save with --force:\n" + hint))
      << r;

  // As said: the next save is refused; the command given saves it.
  Write(Dir("work/README.md"), "# changed again\n");
  auto next = Run({"changeset", "save", kArena, "-p", kProject, "--root", "work", "-m", "Again"});
  EXPECT_EQ(next.code, 9) << next;
  EXPECT_TRUE(Has(next.err, "moved on from b28e4fad to " + version.substr(0, 8))) << next;
  auto forced = Run({"changeset", "save", kArena, "--project", kProject, "--root", "work", "-m",
                     "Again", "--force"});
  ASSERT_EQ(forced.code, 0) << forced;
  EXPECT_EQ(
      Manifest(Dir("work"))["versionSha"],
      json::parse(Run({"--output-format", "json", "changeset", "versions", kArena, "-p", kProject})
                      .out)["versions"][0]["sha"]);
  EXPECT_EQ(Run({"changeset", "save", kArena, "-p", kProject, "--root", "work", "-m", "No"}).code,
            0);
  EXPECT_EQ(Saves(kArena).size(), 2u);
}

TEST_F(WorkspaceTest, SaveOfAWorkspaceThatFellBehindIsRefused) {
  ASSERT_EQ(Download(kArena, "work").code, 0);
  // Someone else saves a version meanwhile.
  Write(Dir("other.txt"), "theirs");
  ASSERT_EQ(Run({"changeset", "save", kArena, "other.txt", "-p", kProject, "-m", "Theirs"}).code,
            0);
  std::string head = Newest();
  Write(Dir("work/README.md"), "# mine\n");
  auto r = Run({"changeset", "save", kArena, "-p", kProject, "--root", "work", "-m", "Mine"});
  EXPECT_EQ(r.code, 9) << r;
  EXPECT_TRUE(Has(r.err, "changeset " + kArena + " moved on from b28e4fad to ")) << r.err;
  EXPECT_TRUE(Has(r.err, "corvane changeset download " + kArena + " --project " + kProject +
                             " --out " + Dir("work-")))
      << r.err;
  EXPECT_TRUE(Has(r.err, "\n  corvane changeset save " + kArena + " --project " + kProject +
                             " --message Mine --root work --force\n"))
      << r.err;
  EXPECT_EQ(Saves(kArena).size(), 1u);  // nothing uploaded

  auto forced =
      Run({"changeset", "save", kArena, "-p", kProject, "--root", "work", "-m", "Mine", "--force"});
  ASSERT_EQ(forced.code, 0) << forced;
  auto saves = Saves(kArena);
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(Ops(saves[1]), std::vector<std::string>{"update README.md"});
  // Over the head it read: what it leaves as that head has it is recorded.
  EXPECT_EQ(saves[1]["expectedHeadSha"], head);
}

// ---- save: what it reads and asks for

// A file's stat as the manifest records it: size, mtime and ctime in
// nanoseconds, inode.
json StatEntry(const struct stat& st) {
  auto ns = [](const struct timespec& t) {
    return std::to_string(static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec);
  };
  return std::to_string(st.st_size) + " " + ns(st.st_mtim) + " " + ns(st.st_ctim) + " " +
         std::to_string(st.st_ino);
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

void SetMtime(const std::string& path, const struct timespec& t) {
  struct timespec both[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), both, 0), 0) << path;
}

TEST_F(WorkspaceTest, ASaveWithNothingChangedAsksForNoFileList) {
  ASSERT_EQ(Download(kArena, "work").code, 0);
  Fake().ClearRequests();
  auto r = Run({"changeset", "save", kArena, "-p", kProject, "--root", "work", "-m", "x"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "No changes to save.")) << r.out;
  EXPECT_FALSE(Has(r.err, "Reading changeset files at")) << r.err;
  for (const auto& q : Fake().Requests()) {
    EXPECT_FALSE(q.path.size() >= 6 && q.path.compare(q.path.size() - 6, 6, "/files") == 0)
        << q.method << " " << q.path;
  }

  // Once something changed the list is read, so an edit is still an update.
  Write(Dir("work/README.md"), "# changed\n");
  auto edited = Run({"changeset", "save", kArena, "-p", kProject, "--root", "work", "-m", "x"});
  ASSERT_EQ(edited.code, 0) << edited;
  EXPECT_TRUE(Has(edited.err, "Reading changeset files at b28e4fad...")) << edited.err;
  EXPECT_EQ(Ops(Saves(kArena).back()), std::vector<std::string>{"update README.md"});
}

// An edited workspace needs the version's paths to tell an update from a
// creation: a listing that fails fails the save, and nothing is sent.
TEST_F(WorkspaceTest, AnEditedWorkspaceWhoseFileListFailsSendsNothing) {
  ASSERT_EQ(Download(kArena, "work").code, 0);
  const std::string files = kChangesets + "/" + data::kShaFastjsonArena2 + "/files";
  Fake().Handle("GET", files, [](const fake::LoggedRequest&) {
    return fake::Answer::JSON(500, R"({"detail":"no listing"})");
  });
  Write(Dir("work/README.md"), "# changed, and longer than it was\n");
  Fake().ClearRequests();
  auto r = Run({"changeset", "save", kArena, "-p", kProject, "--root", "work", "-m", "x"});
  EXPECT_EQ(r.code, 5) << r;
  EXPECT_TRUE(Has(r.err, "Reading changeset files at b28e4fad...\n")) << r.err;
  EXPECT_TRUE(Has(
      r.err, "failed to list files of version " + std::string(data::kShaFastjsonArena2) + ": 500"))
      << r.err;
  EXPECT_TRUE(Saves(kArena).empty());
  EXPECT_EQ(RequestsTo("GET", files).size(), 1u);
}

TEST_F(WorkspaceTest, TheDownloadRecordsEachFilesStat) {
  ASSERT_EQ(Download(kArena, "work").code, 0);
  json m = Manifest(Dir("work"));
  ASSERT_TRUE(m.contains("stats")) << m.dump();
  for (const auto& [path, hash] : m["files"].items()) {
    EXPECT_EQ(m["stats"][path], StatEntry(StatOf(Dir("work/" + path)))) << path;
  }
}

// Same-size edits whose stat the manifest may or may not still match.
TEST_F(WorkspaceTest, ASaveRehashesWhatItCannotTrustByItsStat) {
  struct Case {
    const char* name;
    bool recordNewStat;     // the manifest records the edited file's stat
    int64_t manifestAfter;  // the manifest's mtime, seconds after the file's
    bool dropStats;         // a manifest written before stats were recorded
    bool seen;
  };
  const Case cases[] = {
      // ctime moves even when touch -d puts mtime back.
      {"mtime put back", false, 5, false, true},
      // The file's mtime is the manifest's own: it may have changed after
      // its stat was taken, within the same tick.
      {"racy", true, 0, false, true},
      {"racy, manifest older", true, -1, false, true},
      // A stat the manifest recorded after the edit, well before it was
      // written: the file is what was saved, so it is not read.
      {"trusted", true, 5, false, false},
      {"old manifest", false, 5, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = Dir(std::string("w-") + std::to_string(&c - cases));
    ASSERT_EQ(Download(kArena, dir).code, 0);
    std::string file = dir + "/README.md";
    std::string before = Read(file);
    struct stat st0 = StatOf(file);
    std::string edited = before;
    edited[0] = edited[0] == 'x' ? 'y' : 'x';
    Write(file, edited);
    auto touch = lib::sys::Run(
        lib::base::Context::Background(),
        lib::sys::Command("touch", {"-d",
                                    "@" + std::to_string(st0.st_mtim.tv_sec) + "." +
                                        [&] {
                                          char ns[16];
                                          std::snprintf(ns, sizeof ns, "%09ld",
                                                        static_cast<long>(st0.st_mtim.tv_nsec));
                                          return std::string(ns);
                                        }(),
                                    file}));
    ASSERT_TRUE(touch.ok()) << touch.error().Text();
    struct stat st = StatOf(file);
    ASSERT_EQ(st.st_mtim.tv_sec, st0.st_mtim.tv_sec);
    ASSERT_EQ(st.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
    ASSERT_EQ(st.st_size, st0.st_size);

    json m = Manifest(dir);
    if (c.recordNewStat) m["stats"]["README.md"] = StatEntry(st);
    if (c.dropStats) m.erase("stats");
    std::string manifest = dir + "/.corvane/changeset.json";
    Write(manifest, m.dump(2) + "\n");
    struct timespec when = st.st_mtim;
    when.tv_sec += c.manifestAfter;
    SetMtime(manifest, when);

    size_t saves = Saves(kArena).size();
    auto r = Run({"changeset", "save", kArena, "-p", kProject, "--root", dir, "-m", "x"});
    ASSERT_EQ(r.code, 0) << r;
    if (!c.seen) {
      EXPECT_TRUE(Has(r.out, "No changes to save.")) << r.out;
      EXPECT_EQ(Saves(kArena).size(), saves);
      continue;
    }
    ASSERT_EQ(Saves(kArena).size(), saves + 1) << r;
    auto last = Saves(kArena).back();
    EXPECT_EQ(Ops(last), std::vector<std::string>{"update README.md"});
    EXPECT_EQ(last["fileOperations"][0]["content"], edited);
    // The saved manifest trusts every file by its stat from now on.
    json after = Manifest(dir);
    EXPECT_EQ(after["files"]["README.md"], hashContent(edited));
    ASSERT_TRUE(after.contains("stats"));
    EXPECT_EQ(after["stats"].size(), after["files"].size());
    EXPECT_EQ(after["stats"]["README.md"], StatEntry(StatOf(file)));
  }
}

TEST_F(WorkspaceTest, ManifestForms) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // empty: read
    std::map<std::string, std::string> files;
    size_t stats;
  };
  const std::string st = "\"4 1 2 3\"";
  const Case cases[] = {
      {"null files",
       R"({"projectId":"p","changesetId":"c","versionSha":"v","files":null})",
       "",
       {},
       0},
      {"no files", R"({"changesetId":"c"})", "", {}, 0},
      {"with stats",
       (R"({"changesetId":"c","files":{"a":"h"},"stats":{"a":)" + st + "}}"),
       "",
       {{"a", "h"}},
       1},
      {"a later stat that does not read takes the earlier away",
       (R"({"changesetId":"c","files":{"a":"h"},"stats":{"a":)" + st + R"(,"a":"x"}})"),
       "",
       {{"a", "h"}},
       0},
      {"a later stat that is no text takes the earlier away",
       (R"({"changesetId":"c","files":{"a":"h","b":"g"},"stats":{"a":)" + st + R"(,"a":[1],"b":)" +
        st + R"(,"b":5}})"),
       "",
       {{"a", "h"}, {"b", "g"}},
       0},
      {"a later stat wins",
       (R"({"changesetId":"c","files":{"a":"h"},"stats":{"a":"x","a":)" + st + "}}"),
       "",
       {{"a", "h"}},
       1},
      {"unreadable stats",
       R"({"changesetId":"c","files":{"a":"h"},"stats":{"a":"x","b":[1]}})",
       "",
       {{"a", "h"}},
       0},
      {"stats of another form",
       R"({"changesetId":"c","files":{"a":"h"},"stats":[1]})",
       "",
       {{"a", "h"}},
       0},
      {"unknown member",
       R"({"changesetId":"c","other":{"x":[1,2]},"files":{"a":"h"}})",
       "",
       {{"a", "h"}},
       0},
      {"a later member wins",
       R"({"changesetId":"x","changesetId":"c","files":{"a":"h"}})",
       "",
       {{"a", "h"}},
       0},
      {"a later entry wins",
       R"({"changesetId":"c","files":{"a":"x","a":"h"}})",
       "",
       {{"a", "h"}},
       0},
      {"escapes and wider texts",
       "{\"changesetId\":\"c\",\"files\":{\"a\\u00e9\\/b\":\"h\",\"\u00e9\":\"g\"}}",
       "",
       {{"a\u00e9/b", "h"}, {"\u00e9", "g"}},
       0},
      {"escapes and wider texts past the first eight bytes",
       "{\"changesetId\":\"c\",\"files\":{\"src/deep/folder\\/x.c\":\"h\","
       "\"src/deep/caf\u00e9/x.c\":\"g\",\"src/deep/tab\\there.c\":\"t\"}}",
       "",
       {{"src/deep/folder/x.c", "h"},
        {"src/deep/caf\u00e9/x.c", "g"},
        {"src/deep/tab\there.c", "t"}},
       0},
      {"a control byte past the first eight bytes",
       "{\"changesetId\":\"c\",\"files\":{\"src/deep/tab\there.c\":\"t\"}}",
       "corrupt workspace manifest",
       {},
       0},
      {"text after the object", R"({"changesetId":"c"} x)", "corrupt workspace manifest", {}, 0},
      {"NUL bytes after the object (a tail a crash left)",
       std::string(R"({"changesetId":"c","files":{"a":"h"}})") + std::string(3, '\0') +
           R"( "files":{"b":"h"}})",
       "corrupt workspace manifest",
       {},
       0},
      {"files not a map",
       R"({"changesetId":"c","files":["a"]})",
       "corrupt workspace manifest",
       {},
       0},
      {"a hash not a text",
       R"({"changesetId":"c","files":{"a":1}})",
       "corrupt workspace manifest",
       {},
       0},
      {"not an object", R"([1])", "corrupt workspace manifest", {}, 0},
      {"not json", R"({"changesetId":)", "corrupt workspace manifest", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = Dir("m");
    ASSERT_TRUE(lib::sys::MkdirAll(dir + "/.corvane", 0755).ok());
    Write(dir + "/.corvane/changeset.json", c.text);
    auto got = readManifest(dir);
    if (*c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(Has(got.error().Text(), c.error)) << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Text();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->ChangesetID, "c");
    EXPECT_EQ((*got)->Files, c.files);
    EXPECT_EQ((*got)->Stats.size(), c.stats);
    EXPECT_GT((*got)->WrittenNs, 0);
  }
}
// The walk goes folder by folder; its list comes in the order of whole
// paths, the manifest's, each path with its own stat, whether its stats are
// taken on its own thread or shared out among several in chunks.
TEST_F(WorkspaceTest, TheWalkListsWholePathsInOrder) {
  std::string dir = Dir("order");
  const std::vector<std::string> files = {"a-b/c", "a.c", "a/b", "a/z/y", "ab", "b", "b2", "b3"};
  for (const char* folder : {"a-b", "a/z"}) {
    ASSERT_TRUE(lib::sys::MkdirAll(dir + "/" + folder, 0755).ok());
  }
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(lib::sys::WriteRootedFile(dir, files[i], std::string(i + 1, 'x')).ok());
  }
  const walkLimits saved = walkPool;
  struct row {
    const char* name;
    walkLimits limits;
  };
  for (const row& r :
       {row{"its own thread", saved}, row{"four threads, a file a chunk", {4, 1, 64, 0}},
        row{"two threads, chunks of two", {2, 2, 64, 0}},
        row{"a full queue taken by the walk", {3, 1, 1, 0}}}) {
    SCOPED_TRACE(r.name);
    walkPool = r.limits;
    auto walked = statWorkspace(dir);
    walkPool = saved;
    ASSERT_TRUE(walked.ok()) << walked.error().Text();
    EXPECT_EQ(walked->paths, files);
    ASSERT_EQ(walked->stats.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      struct stat st;
      ASSERT_EQ(::lstat((dir + "/" + files[i]).c_str(), &st), 0) << files[i];
      EXPECT_EQ(walked->stats[i], statOf(st)) << files[i];
      EXPECT_EQ(walked->stats[i].size, static_cast<int64_t>(i + 1)) << files[i];
    }
  }
}

// Every chunk waiting for a stat holds its folder open: a tree with a file
// in each of hundreds of nested folders is walked within a small limit of
// open descriptors, and leaves none open.
TEST_F(WorkspaceTest, TheSharedWalkHoldsFewFoldersOpen) {
  std::string dir = Dir("nested");
  std::string rel;
  std::vector<std::string> files;
  for (int i = 0; i < 400; ++i) {
    rel += "d/";
    files.push_back(rel + "f");
  }
  ASSERT_TRUE(lib::sys::MkdirAll(dir + "/" + rel, 0755).ok());
  for (const std::string& f : files) ASSERT_TRUE(lib::sys::WriteRootedFile(dir, f, "x").ok());
  std::sort(files.begin(), files.end());
  auto openFds = [] {
    auto listed = lib::sys::ReadDir("/proc/self/fd");
    return listed.ok() ? listed->size() : size_t{0};
  };
  const size_t before = openFds();
  ASSERT_GT(before, 0u);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = before + 200;  // far below one descriptor per folder
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const walkLimits pool = walkPool;
  walkPool = {1, 1, 64, 0};
  auto walked = statWorkspace(dir);
  walkPool = pool;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(walked.ok()) << walked.error().Text().substr(0, 500);
  EXPECT_EQ(walked->paths, files);
  EXPECT_EQ(walked->stats.size(), files.size());
  EXPECT_EQ(openFds(), before);
}

// A save trusts the walk against the manifest's text alone only when the
// text records exactly the walked files, each with the stat it has now and
// older than the manifest; anything else goes to the whole manifest.
TEST(UnchangedManifestTest, TrustsOnlyAnExactRecord) {
  const workspaceWalk walked{{"a.txt", "src/b.c"}, {{1, 10, 11, 100}, {2, 20, 21, 200}}, {}};
  const std::string a = R"("a.txt": "h1")", b = R"("src/b.c": "h2")";
  const std::string sa = R"("a.txt": "1 10 11 100")", sb = R"("src/b.c": "2 20 21 200")";
  auto doc = [](const std::string& files, const std::string& stats) {
    return R"({"changesetId": "c", "versionSha": "v", "files": {)" + files + R"(}, "stats": {)" +
           stats + "}}";
  };
  struct Case {
    const char* name;
    std::string text;
    int64_t written;
    bool trusted;
  };
  const Case cases[] = {
      {"exact", doc(a + "," + b, sa + "," + sb), 1000, true},
      {"a file modified in the manifest's tick", doc(a + "," + b, sa + "," + sb), 20, false},
      {"a stat that moved", doc(a + "," + b, sa + R"(, "src/b.c": "2 20 22 200")"), 1000, false},
      {"a recorded file the walk did not find",
       doc(a + "," + b + R"(, "z": "h")", sa + "," + sb + R"(, "z": "1 1 1 1")"), 1000, false},
      {"a walked file the manifest lacks", doc(a, sa), 1000, false},
      {"a file without its stat", doc(a + "," + b, sa), 1000, false},
      {"a stat not in its form", doc(a + "," + b, sa + R"(, "src/b.c": "2 20 21")"), 1000, false},
      {"keys out of order", doc(b + "," + a, sb + "," + sa), 1000, false},
      {"a key twice", doc(a + "," + a + "," + b, sa + "," + sb), 1000, false},
      {"an escaped key", doc(R"("a\u002etxt": "h1", )" + b, sa + "," + sb), 1000, false},
      {"no stats (an older manifest)", R"({"changesetId": "c", "files": {)" + a + "," + b + "}}",
       1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<workspaceManifest> m =
        unchangedManifest(manifestFile{"m.json", c.text, c.written}, walked);
    ASSERT_EQ(m.has_value(), c.trusted);
    if (!m) continue;
    EXPECT_EQ(m->ChangesetID, "c");
    EXPECT_EQ(m->VersionSha, "v");
    EXPECT_EQ(m->WrittenNs, c.written);
    // The whole manifest is what a scan reads when this says nothing.
    auto whole = parseManifest(manifestFile{"m.json", c.text, c.written});
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->Files.size(), 2u);
  }
}

TEST_F(WorkspaceTest, WorkspaceChecks) {
  ASSERT_EQ(Download(kArena, "work").code, 0);
  auto other = Run({"changeset", "save", kDocs, "-p", kProject, "--root", "work", "-m", "x"});
  EXPECT_TRUE(Has(other.err, "workspace " + Dir("work") + " was downloaded from changeset " +
                                 kArena + ", not " + kDocs))
      << other;
  auto plain = Run({"changeset", "save", kArena, "-p", kProject, "-m", "x"});
  EXPECT_TRUE(Has(plain.err, "nothing to save: pass file paths, --delete, --from-git")) << plain;

  // A recorded version the changeset no longer lists: saved without the guard.
  json m = Manifest(Dir("work"));
  m["versionSha"] = "0123456789ab";
  Write(Dir("work/.corvane/changeset.json"), m.dump());
  Write(Dir("work/README.md"), "# x\n");
  auto unguarded = Run({"changeset", "save", kArena, "-p", kProject, "--root", "work", "-m", "x"});
  ASSERT_EQ(unguarded.code, 0) << unguarded;
  EXPECT_TRUE(Has(unguarded.err,
                  "Note: this workspace records version 0123456789ab, which the "
                  "changeset no longer lists; saving without the version check"))
      << unguarded.err;
  EXPECT_FALSE(Saves(kArena).back().contains("expectedHeadSha"));

  Write(Dir("work/.corvane/changeset.json"), "{not json");
  auto corrupt = Run({"changeset", "save", kArena, "-p", kProject, "--root", "work", "-m", "x"});
  EXPECT_TRUE(Has(corrupt.err, "corrupt workspace manifest " + Dir("work/.corvane/changeset.json")))
      << corrupt;
}

// ---- save of paths

TEST_F(WorkspaceTest, SavePaths) {
  std::string readme = Run({"changeset", "cat", kArena, "README.md", "-p", kProject}).out;
  Write(Dir("README.md"), readme);
  auto unchanged = Run({"changeset", "save", kArena, "README.md", "-p", kProject, "-m", "x"});
  ASSERT_EQ(unchanged.code, 0) << unchanged;
  EXPECT_TRUE(Has(unchanged.err, "Unchanged, not saving: README.md")) << unchanged.err;
  EXPECT_EQ(unchanged.out, "No changes to save.\n");

  struct {
    std::vector<std::string> args;
    std::string want;
  } refusals[] = {
      {{"../x"}, "../x is outside the workspace root " + WorkDir()},
      {{"--delete", "nope.c"}, "cannot delete nope.c: not in the changeset"},
      {{"absent.txt"}, "failed to read absent.txt: "},
  };
  for (const auto& row : refusals) {
    std::vector<std::string> args = {"changeset", "save", kArena, "-p", kProject, "-m", "x"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto r = Run(args);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_TRUE(Has(r.err, row.want)) << r.err;
  }
  // A link is not read, so a path cannot reach outside the root through it.
  ASSERT_EQ(::symlink("/etc/hostname", Dir("link.txt").c_str()), 0);
  auto link = Run({"changeset", "save", kArena, "link.txt", "-p", kProject, "-m", "x"});
  EXPECT_TRUE(Has(link.err, "failed to read link.txt: link.txt is a symbolic link")) << link;
  EXPECT_TRUE(Saves(kArena).empty());

  Write(Dir("sub.txt"), "new");
  auto saved = Run({"--output-format", "json", "changeset", "save", kArena, "sub/../sub.txt",
                    "--delete", "Makefile", "-p", kProject, "-m", "Add and drop"});
  ASSERT_EQ(saved.code, 0) << saved;
  EXPECT_EQ(Ops(Saves(kArena).at(0)),
            (std::vector<std::string>{"create sub.txt", "delete Makefile"}));
}

TEST_F(WorkspaceTest, SaveOfPathsIsGuardedByTheWorkspacesVersion) {
  ASSERT_EQ(Download(kArena, "work").code, 0);
  Write(Dir("other.txt"), "theirs");
  ASSERT_EQ(Run({"changeset", "save", kArena, "other.txt", "-p", kProject, "-m", "Theirs"}).code,
            0);
  // A path save from the stale workspace would overwrite the newer version.
  Write(Dir("work/README.md"), "# mine\n");
  auto r = Run(
      {"changeset", "save", kArena, "README.md", "-p", kProject, "--root", "work", "-m", "Mine"});
  EXPECT_EQ(r.code, 9) << r;
  EXPECT_TRUE(Has(r.err, "changeset " + kArena + " moved on from b28e4fad to ")) << r.err;
  EXPECT_EQ(Saves(kArena).size(), 1u);  // nothing uploaded
  EXPECT_EQ(Manifest(Dir("work"))["versionSha"], data::kShaFastjsonArena2);

  // With --force it goes over the newer version; the workspace records the
  // version made and the file that version has otherwise, so its next save
  // is guarded where it would go over that file, and only there.
  auto forced = Run({"changeset", "save", kArena, "README.md", "-p", kProject, "--root", "work",
                     "-m", "Mine", "--force"});
  ASSERT_EQ(forced.code, 0) << forced;
  json m = Manifest(Dir("work"));
  EXPECT_EQ(m["versionSha"], Newest());
  EXPECT_EQ(m["files"]["README.md"], hashContent("# mine\n"));
  EXPECT_EQ(m["bases"], json({{"other.txt", data::kShaFastjsonArena2}}));
  Write(Dir("work/other.txt"), "mine\n");
  auto over = Run({"changeset", "save", kArena, "-p", kProject, "--root", "work", "-m", "More"});
  EXPECT_EQ(over.code, 9) << over;
  ASSERT_TRUE(lib::sys::Remove(Dir("work/other.txt")).ok());
  Write(Dir("work/Makefile"), "all:\n");
  auto ws = Run({"changeset", "save", kArena, "-p", kProject, "--root", "work", "-m", "More"});
  EXPECT_EQ(ws.code, 0) << ws;
  EXPECT_EQ(Ops(Saves(kArena).back()), std::vector<std::string>{"update Makefile"});
}

TEST_F(WorkspaceTest, SaveRefusesWhatItMustNotSend) {
  ASSERT_EQ(Download(kArena, "work").code, 0);
  struct {
    const char* name;
    std::vector<std::string> files;  // written into the workspace first
    std::vector<std::string> args;   // after the changeset ID
    std::string want;
  } rows[] = {
      {"SavedAndDeleted",
       {},
       {"README.md", "--delete", "README.md"},
       "README.md is named more than once"},
      {"NamedTwice", {}, {"README.md", "./README.md"}, "README.md is named more than once"},
      {"ProjectFile",
       {".corvane.env"},
       {},
       "refusing to upload .corvane.env: this looks like it "
       "holds credentials"},
      {"Credentials", {".env", ".ssh/id_rsa"}, {}, "refusing to upload .env, .ssh/id_rsa: "},
      {"IntoTheManifest",
       {},
       {".corvane/changeset.json"},
       "refusing to save \".corvane/changeset.json\": the path goes into a .corvane folder"},
  };
  for (const auto& row : rows) {
    for (const std::string& f : row.files) {
      ASSERT_TRUE(lib::sys::WriteRootedFile(Dir("work"), f, "CORVANE_API_KEY=k\n").ok());
    }
    Write(Dir("work/README.md"), "# edited\n");
    std::vector<std::string> args = {"changeset", "save", kArena, "-p", kProject,
                                     "--root",    "work", "-m",   "x"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto r = Run(args);
    EXPECT_EQ(r.code, 1) << row.name << "\n" << r;
    EXPECT_TRUE(Has(r.err, row.want)) << row.name << "\n" << r.err;
    for (const std::string& f : row.files) ASSERT_TRUE(lib::sys::Remove(Dir("work/" + f)).ok());
  }
  EXPECT_TRUE(Saves(kArena).empty());
  // Named exactly, a file is sent all the same, as submit-local-fix sends a --path.
  ASSERT_TRUE(lib::sys::WriteRootedFile(Dir("work"), ".env.example", "KEY=\n").ok());
  auto named = Run(
      {"changeset", "save", kArena, ".env.example", "-p", kProject, "--root", "work", "-m", "x"});
  EXPECT_EQ(named.code, 0) << named;
}

// A FIFO named as a file to save is refused, naming it, without waiting
// for a writer; were the save to wait in open, the test's other end lets it
// go after a while, and the test fails.
TEST_F(WorkspaceTest, SaveRefusesAFIFOAtOnce) {
  ASSERT_EQ(Download(kArena, "work").code, 0);
  const std::string fifo = Dir("work/pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::promise<void> finished;
  std::thread release([&fifo, done = finished.get_future()] {
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return;
    int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) close(w);
  });
  Write(Dir("work/README.md"), "# edited\n");
  auto r = Run({"changeset", "save", kArena, "README.md", "pipe", "-p", kProject, "--root", "work",
                "-m", "x"});
  finished.set_value();
  release.join();
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_TRUE(Has(r.err, "failed to read pipe: read " + fifo + ": not a regular file")) << r.err;
  EXPECT_TRUE(Saves(kArena).empty());
}

// ---- save from git

class GitSaveTest : public WorkspaceTest {
 protected:
  void Git(const std::string& dir, std::vector<std::string> args) {
    std::vector<std::string> all = {"-C", dir,
                                    "-c", "user.name=T",
                                    "-c", "user.email=t@example.com",
                                    "-c", "commit.gpgsign=false"};
    all.insert(all.end(), args.begin(), args.end());
    auto out = lib::sys::RunGit(lib::base::Context::Background(), all);
    ASSERT_TRUE(out.ok()) << out.error().Text();
  }
};

// A repository whose settings run commands: its fsmonitor and its hooks
// write a marker file when git runs them.
TEST_F(GitSaveTest, ARepositoryRunsNothing) {
  std::string repo = Dir("hostile");
  std::string marker = Dir("ran"), hooks = Dir("hooks");
  ASSERT_TRUE(lib::sys::MkdirAll(repo, 0755).ok());
  ASSERT_TRUE(lib::sys::MkdirAll(hooks, 0755).ok());
  Git(repo, {"init", "-q"});
  Write(repo + "/a.txt", "a\n");
  Git(repo, {"add", "-A"});
  Git(repo, {"commit", "-q", "-m", "start"});
  std::string script = hooks + "/run.sh";
  Write(script, "#!/bin/sh\necho \"$@\" >> '" + marker + "'\nenv >> '" + marker + "'\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  for (const char* hook : {"post-index-change", "reference-transaction"}) {
    ASSERT_EQ(::symlink(script.c_str(), (hooks + "/" + hook).c_str()), 0);
  }
  Git(repo, {"config", "core.fsmonitor", script});
  Git(repo, {"config", "core.hooksPath", hooks});
  Git(repo, {"config", "core.pager", script});
  Write(repo + "/a.txt", "changed\n");
  Write(repo + "/b.txt", "new\n");

  SetEnv("CORVANE_DEBUG", "false");
  auto r = Run({"changeset", "save", kDocs, "--from-git", "-p", kProject, "--root", "hostile", "-m",
                "From git"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_EQ(Ops(Saves(kDocs).at(0)), (std::vector<std::string>{"create a.txt", "create b.txt"}));
  EXPECT_FALSE(lib::sys::Exists(marker)) << Read(marker);
}

TEST_F(GitSaveTest, SavesWhatGitReportsChanged) {
  std::string repo = Dir("repo");
  ASSERT_TRUE(lib::sys::MkdirAll(repo + "/sub", 0755).ok());
  Git(repo, {"init", "-q"});
  for (const char* f : {"keep.txt", "mod.txt", "del.txt", "old.txt", "with space.txt"}) {
    Write(repo + "/" + f, std::string(f) + "\n");
  }
  Git(repo, {"add", "-A"});
  Git(repo, {"commit", "-q", "-m", "start"});
  // Put the same files into the changeset first.
  auto seeded = Run({"changeset", "save", kDocs, "keep.txt", "mod.txt", "del.txt", "old.txt",
                     "with space.txt", "-p", kProject, "--root", "repo", "-m", "Seed"});
  ASSERT_EQ(seeded.code, 0) << seeded;

  Write(repo + "/mod.txt", "modified\n");
  Write(repo + "/with space.txt", "spaced out\n");
  Write(repo + "/sub/tab\tname.txt", "tabbed\n");
  Write(repo + "/added \"q\".txt", "quoted\n");
  ASSERT_TRUE(lib::sys::Remove(repo + "/del.txt").ok());
  Git(repo, {"mv", "old.txt", "new.txt"});
  ASSERT_EQ(::symlink("keep.txt", (repo + "/link").c_str()), 0);

  // Only the changes under the root are saved, at paths relative to it.
  auto sub = Run({"changeset", "save", kDocs, "--from-git", "-p", kProject, "--root", "repo/sub",
                  "-m", "From git"});
  ASSERT_EQ(sub.code, 0) << sub;
  ASSERT_EQ(Saves(kDocs).size(), 2u);
  EXPECT_EQ(Ops(Saves(kDocs)[1]), std::vector<std::string>{"create tab\tname.txt"});

  auto r = Run({"changeset", "save", kDocs, "--from-git", "-p", kProject, "--root", "repo", "-m",
                "From git"});
  ASSERT_EQ(r.code, 0) << r;
  EXPECT_TRUE(Has(r.out, "Skipped 1 symlink(s): link")) << r.out;
  auto saves = Saves(kDocs);
  ASSERT_EQ(saves.size(), 3u);
  saves.erase(saves.begin() + 1);
  EXPECT_EQ(Ops(saves[1]),
            (std::vector<std::string>{
                "create added \"q\".txt", "create new.txt", "create sub/tab\tname.txt",
                "delete del.txt", "delete old.txt", "update mod.txt", "update with space.txt"}));
  for (const json& op : saves[1]["fileOperations"]) {
    if (op["path"] == "sub/tab\tname.txt") {
      EXPECT_EQ(op["content"], "tabbed\n");
    }
  }
  // Guarded by the head the save before it made.
  size_t at = sub.out.find("Saved version ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(saves[1]["expectedHeadSha"], sub.out.substr(at + 14, 40));

  // git's own reason comes with the refusal.
  auto outside = Run({"changeset", "save", kDocs, "--from-git", "-p", kProject, "-m", "x"});
  EXPECT_EQ(outside.code, 1);
  EXPECT_TRUE(Has(outside.err, "--from-git needs a git checkout at " + WorkDir() +
                                   ": exit status 128: fatal: not a git repository"))
      << outside;
}

// ---- a refused write's suggested retry

// The last command a refusal suggests, read into words by bash.
// The last suggested command of a hint, run by a POSIX sh (dash on
// Debian): its words. A quoted word may hold line breaks, so the command
// runs on to the end of the text.
std::vector<std::string> SuggestedCommand(const std::string& text) {
  size_t start = text.rfind("\n  corvane ");
  if (start == std::string::npos) return {};
  std::string line = text.substr(start + 3);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  auto out = lib::sys::Run(lib::base::Context::Background(),
                           lib::sys::Command("sh", {"-c", "printf '%s\\0' " + line}));
  EXPECT_TRUE(out.ok()) << line;
  std::vector<std::string> words;
  if (!out.ok()) return words;
  for (size_t at = 0, end; (end = out->out.find('\0', at)) != std::string::npos; at = end + 1)
    words.push_back(out->out.substr(at, end - at));
  return words;
}

// The file operations of a save body in path order, whole.
json OperationsByPath(const json& body) {
  std::vector<json> ops(body["fileOperations"].begin(), body["fileOperations"].end());
  std::sort(ops.begin(), ops.end(), [](const json& a, const json& b) {
    return std::make_pair(a["path"], a["operation"]) < std::make_pair(b["path"], b["operation"]);
  });
  return json(ops);
}

// Each form of save, and apply, refused as stale: the command its hint
// suggests, run as the shell reads it, sends exactly the refused operations
// without the guard.
TEST_F(GitSaveTest, TheRetryARefusalSuggestsSendsWhatWasRefused) {
  const std::string message = "it's done; $HOME & `id`\nsecond line";
  // The service's refusal of a head that moved between the read and the write.
  auto refuseNextSave = [&](const std::string& cs) {
    json sideloads = {{"head_sha", "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00"},
                      {"expected_head_sha", data::kShaFastjsonArena2}};
    Fake().Enqueue("POST", kChangesets + "/" + cs + "/versions",
                   fake::Answer::JSON(409, json{{"error_code", "head-moved"},
                                                {"content",
                                                 {{"msg", "The changeset has moved on"},
                                                  {"stderr", {{"sideloads", sideloads}}}}}}
                                               .dump()));
  };
  struct Row {
    const char* name;
    std::string cs;
    std::function<void()> setup;
    std::vector<std::string> args;  // after "corvane"
    bool sent;                      // the refused write reached the service
    std::vector<std::string> want;  // the operations, as Ops gives them
  } rows[] = {
      {"Workspace",
       kArena,
       [&] {
         ASSERT_EQ(Download(kArena, "my work").code, 0);
         Write(Dir("my work/README.md"), "# mine\n");
         Write(Dir("my work/new file.txt"), "new\n");
         ASSERT_TRUE(lib::sys::Remove(Dir("my work/Makefile")).ok());
         refuseNextSave(kArena);
       },
       {"changeset", "save", kArena, "-p", kProject, "--root", "my work", "-m", message},
       true,
       {"create new file.txt", "delete Makefile", "update README.md"}},
      // A tab in the folder's name is printed as itself inside the quotes.
      {"WorkspaceWithATab",
       kArena,
       [&] {
         ASSERT_EQ(Download(kArena, "tab\there").code, 0);
         Write(Dir("tab\there/README.md"), "# tabbed\n");
         refuseNextSave(kArena);
       },
       {"changeset", "save", kArena, "-p", kProject, "--root", "tab\there", "-m", message},
       true,
       {"update README.md"}},
      // Only the named paths, though the workspace holds other edits.
      {"PathsInAWorkspace",
       kArena,
       [&] {
         ASSERT_EQ(Download(kArena, "ws paths").code, 0);
         ASSERT_TRUE(lib::sys::MkdirAll(Dir("ws paths/sub dir"), 0755).ok());
         Write(Dir("ws paths/README.md"), "# named\n");
         Write(Dir("ws paths/sub dir/it's.txt"), "named too\n");
         Write(Dir("ws paths/Makefile"), "not named\n");
         refuseNextSave(kArena);
       },
       {"changeset", "save", kArena, "README.md", "sub dir/it's.txt", "--root", "ws paths", "-p",
        kProject, "-m", message},
       true,
       {"create sub dir/it's.txt", "update README.md"}},
      {"DeletesAndADashedPath",
       kArena,
       [&] {
         Write(Dir("-notes.txt"), "notes\n");
         refuseNextSave(kArena);
       },
       {"changeset", "save", kArena, "--delete", "src/arena.h", "--delete", "src/arena.c", "-p",
        kProject, "-m", message, "--", "-notes.txt"},
       true,
       {"create -notes.txt", "delete src/arena.c", "delete src/arena.h"}},
      {"FromGit",
       kDocs,
       [&] {
         std::string repo = Dir("git repo");
         ASSERT_TRUE(lib::sys::MkdirAll(repo, 0755).ok());
         Git(repo, {"init", "-q"});
         Write(repo + "/a.txt", "a\n");
         Write(repo + "/same.txt", "same\n");
         Git(repo, {"add", "-A"});
         Git(repo, {"commit", "-q", "-m", "start"});
         Write(repo + "/a.txt", "changed\n");
         Write(repo + "/b c.txt", "new\n");
         refuseNextSave(kDocs);
       },
       {"--output-format", "text", "changeset", "save", kDocs, "--from-git", "-p", kProject,
        "--root", "git repo", "-m", message},
       true,
       {"create a.txt", "create b c.txt"}},
      // Refused by the service itself: the version patched is not the head.
      {"ApplyToAnOlderVersion",
       kArena,
       [&] {
         Write(Dir("fix it.diff"),
               "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-# fastjson\n+# FastJSON\n");
       },
       {"changeset", "apply", kArena, "-p", kProject, "--patch", "fix it.diff", "-m", message,
        "--version", "original"},
       true,
       {"update README.md"}},
      // Refused before anything is sent: the workspace fell behind.
      {"PathsInAWorkspaceBehind",
       kArena,
       [&] {
         ASSERT_EQ(Download(kArena, "behind").code, 0);
         Write(Dir("theirs.txt"), "theirs\n");
         ASSERT_EQ(
             Run({"changeset", "save", kArena, "theirs.txt", "-p", kProject, "-m", "Theirs"}).code,
             0);
         Write(Dir("behind/README.md"), "# behind\n");
         Write(Dir("behind/Makefile"), "not named\n");
       },
       {"changeset", "save", kArena, "README.md", "-p", kProject, "--root", "behind", "-m",
        message},
       false,
       {"update README.md"}},
  };
  // Each row runs on its own, so one that fails leaves the others to tell.
  auto check = [&](const Row& row) {
    SCOPED_TRACE(row.name);
    row.setup();
    size_t before = Saves(row.cs).size();
    auto refused = Run(row.args);
    ASSERT_EQ(refused.code, 9) << refused;
    EXPECT_TRUE(Has(refused.err, " moved on ")) << refused.err;
    std::vector<json> saves = Saves(row.cs);
    ASSERT_EQ(saves.size(), before + (row.sent ? 1 : 0));

    std::vector<std::string> retry = SuggestedCommand(refused.err);
    ASSERT_GT(retry.size(), 1u) << refused.err;
    EXPECT_EQ(retry[0], "corvane");
    EXPECT_EQ(std::count(retry.begin(), retry.end(), "--force"), 1) << refused.err;
    // Into a workspace, a forced save goes over the head it read, and no
    // other: the manifest then records which files that head has otherwise.
    auto root = std::find(row.args.begin(), row.args.end(), "--root");
    const bool workspace = root != row.args.end() &&
                           lib::sys::Lstat(Dir(*(root + 1)) + "/.corvane/changeset.json").ok();
    const std::string head = Newest(row.cs);
    auto forced = Run(std::vector<std::string>(retry.begin() + 1, retry.end()));
    ASSERT_EQ(forced.code, 0) << refused.err << "\n" << forced;
    std::vector<json> after = Saves(row.cs);
    ASSERT_EQ(after.size(), saves.size() + 1);
    const json& sent = after.back();
    EXPECT_EQ(Ops(sent), row.want);
    EXPECT_EQ(sent["message"], message);
    if (workspace) {
      EXPECT_EQ(sent["expectedHeadSha"], head);
    } else {
      EXPECT_FALSE(sent.contains("expectedHeadSha"));
    }
    if (row.sent) {
      EXPECT_TRUE(saves.back().contains("expectedHeadSha"));
      EXPECT_EQ(OperationsByPath(sent), OperationsByPath(saves.back()));
    }
  };
  for (const Row& row : rows) check(row);
}

}  // namespace
}  // namespace commands::changeset

// The workspace's archive extraction: no crash on any archive; it writes only
// regular files inside its folder, never through the symlink planted there,
// never into the folder beside it, only under names the rule of names takes
// as fuzz/names.h reads its words (UTF-8 without controls, no spelling of
// .git or .corvane on any disk, no two twins on a disk that folds case or
// normalises names), and the manifest's hash of each file it reports is the
// hash of what is on disk. Whatever a refusal says, it writes nothing unless
// an entry's content cannot be read (judged here by reading every entry
// before extracting) or a name runs into the planted link: every other
// refusal is decided before the first byte is written.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "fuzz/check.h"
#include "fuzz/names.h"
#include "fuzz/scratch.h"
#include "internal/cliio/output.h"
#include "internal/commands/changeset/shared.h"
#include "lib/base/context.h"
#include "lib/base/text.h"
#include "lib/base/zip.h"
#include "lib/sys/fs.h"

namespace {

struct Scratch {
  fuzz::ScratchDir top{"extract-fuzz"};
  std::string root = top.path + "/root", outside = top.path + "/outside";
};

const Scratch& scratch() {
  static const Scratch s;
  return s;
}

// Every entry under dir: regular files and folders only, but the planted link.
void checkTree(const std::string& dir, const std::string& rel) {
  auto entries = lib::sys::ReadDir(dir);
  if (!entries.ok()) return;
  for (const auto& e : *entries) {
    std::string path = dir + "/" + e.name, name = rel.empty() ? e.name : rel + "/" + e.name;
    struct stat st {};
    fuzz::Check(lstat(path.c_str(), &st) == 0, "an entry vanished", name);
    if (name == "link" && S_ISLNK(st.st_mode)) continue;  // a file in its place is fine too
    fuzz::Check(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode), "extraction made a special file", name);
    if (S_ISDIR(st.st_mode)) checkTree(path, name);
  }
}

// Every name on disk is one the rule of names takes (fuzz/names.h), and no
// two in a folder are twins on a disk that folds case or normalises names.
void checkNames(const std::string& dir, const std::string& rel) {
  auto entries = lib::sys::ReadDir(dir);
  if (!entries.ok()) return;
  std::map<std::string, std::string> keys;
  for (const auto& e : *entries) {
    std::string name = rel.empty() ? e.name : rel + "/" + e.name;
    if (name == "link") continue;  // planted
    const std::string why = fuzz::RefusedName(e.name);
    if (!why.empty()) fuzz::Fail(("extraction made " + why).c_str(), name);
    auto [twin, fresh] = keys.try_emplace(fuzz::Folded(e.name, false), e.name);
    fuzz::Check(fresh, "extraction made twins a disk keeps as one", twin->second + " and " + name);
    if (e.isDir) checkNames(dir + "/" + e.name, name);
  }
}

// Whether a refusal may come after files are written: the archive opens and
// an entry's content does not read to its end, or a name has an element
// "link" (the planted link, which only the disk knows of).
bool MayFailWhileWriting(std::string_view archive) {
  auto zip = lib::base::ZipArchive::Open(std::string(archive));
  if (!zip.ok()) return false;
  for (size_t i = 0; i < zip->Entries().size(); ++i) {
    const lib::base::ZipEntry& e = zip->Entries()[i];
    std::string name = lib::base::ReplaceAll(e.name, "\\", "/");
    if (("/" + name + "/").find("/link/") != std::string::npos) return true;
    if (e.isDir || e.isSymlink) continue;
    if (!zip->ReadTo(i, e.size, [](std::string_view) { return lib::base::Ok(); }).ok()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The warnings. Never destroyed: the output layer flushes its streams
  // when the program ends, after this function's statics are gone.
  static std::ostringstream* sink = [] {
    auto* s = new std::ostringstream;
    cliio::SetStreams({s, s, 0});
    return s;
  }();
  sink->str("");

  const Scratch& s = scratch();
  (void)lib::sys::RemoveAll(s.root);
  (void)lib::sys::RemoveAll(s.outside);
  if (!lib::sys::MkdirAll(s.root, 0755).ok() || !lib::sys::MkdirAll(s.outside, 0755).ok()) {
    std::abort();
  }
  if (symlink(s.outside.c_str(), (s.root + "/link").c_str()) != 0) std::abort();

  commands::changeset::workspaceManifest m;
  // Half the inputs are judged against a version list of their own names,
  // so the top-folder rule is taken both ways.
  static const std::set<std::string> listed = {"a", "b/c"};
  auto written = commands::changeset::extractArchive(lib::base::Context::Background(),
                                                     std::string(fuzz::Text(data, size)), s.root, m,
                                                     size % 2 ? &listed : nullptr);

  auto beside = lib::sys::ReadDir(s.outside);
  fuzz::Check(beside.ok() && beside->empty(), "a file was written outside the folder");
  checkTree(s.root, "");
  checkNames(s.root, "");
  if (!written.ok()) {
    // A refused archive writes nothing at all (the planted link stays),
    // unless it failed while writing.
    auto left = lib::sys::ReadDir(s.root);
    if (!(left.ok() && left->size() == 1)) {
      fuzz::Check(MayFailWhileWriting(fuzz::Text(data, size)),
                  "an archive refused before writing wrote files", written.error().Text());
    }
    return 0;
  }
  for (const std::string& name : *written) {
    fuzz::Check(!name.empty() && name[0] != '/' && name != ".." && !name.starts_with("../") &&
                    name.find("/../") == std::string::npos && !name.ends_with("/.."),
                "a written name leaves the folder", name);
    const std::string why = fuzz::RefusedName(name);
    if (!why.empty()) fuzz::Fail(("a written name is " + why).c_str(), name);
    struct stat st {};
    std::string path = s.root + "/" + name;
    fuzz::Check(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode),
                "a reported file is not a regular file", name);
    auto content = lib::sys::ReadFile(path);
    fuzz::Check(content.ok(), "a reported file cannot be read", name);
    auto hash = m.Files.find(name);
    fuzz::Check(hash != m.Files.end() && hash->second == commands::changeset::hashContent(*content),
                "the manifest's hash is not the file's", name);
  }
  return 0;
}

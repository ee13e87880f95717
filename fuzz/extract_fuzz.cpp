// The workspace's archive extraction: no crash on any archive; it writes only
// regular files inside its folder, never through the symlink planted there,
// never into the folder beside it, and the manifest's hash of each file it
// reports is the hash of what is on disk.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz/check.h"
#include "internal/cliio/output.h"
#include "internal/commands/changeset/internal.h"
#include "lib/sys/fs.h"

namespace {

struct Scratch {
  std::string top, root, outside;
  Scratch() {
    char tmpl[] = "/tmp/extract-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    top = tmpl;
    root = top + "/root";
    outside = top + "/outside";
  }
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::ostringstream sink;  // the warnings
  static bool once = [] {
    cliio::SetStreams({&sink, &sink, 0});
    return true;
  }();
  (void)once;
  sink.str("");

  const Scratch& s = scratch();
  (void)lib::sys::RemoveAll(s.root);
  (void)lib::sys::RemoveAll(s.outside);
  if (!lib::sys::MkdirAll(s.root, 0755).ok() || !lib::sys::MkdirAll(s.outside, 0755).ok()) {
    std::abort();
  }
  if (symlink(s.outside.c_str(), (s.root + "/link").c_str()) != 0) std::abort();

  commands::changeset::workspaceManifest m;
  auto written =
      commands::changeset::extractArchive(std::string(fuzz::Text(data, size)), s.root, m);

  auto beside = lib::sys::ReadDir(s.outside);
  fuzz::Check(beside.ok() && beside->empty(), "a file was written outside the folder");
  checkTree(s.root, "");
  if (!written.ok()) return 0;
  for (const std::string& name : *written) {
    fuzz::Check(!name.empty() && name[0] != '/' && name != ".." && !name.starts_with("../") &&
                    name.find("/../") == std::string::npos && !name.ends_with("/.."),
                "a written name leaves the folder", name);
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

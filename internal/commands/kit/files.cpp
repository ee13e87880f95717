// The credential-file rule of uploads and the --output files.

#include "internal/commands/kit/files.h"

#include "internal/cliio/cliio.h"
#include "lib/base/fmt.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"
#include "lib/sys/fs.h"
#include "lib/sys/path.h"

namespace commands::kit {

namespace {

// Base names that usually hold credentials; the program's own project file
// can hold the API key.
const char* const secretishNames[] = {".env",     ".envrc",      ".netrc",      ".npmrc",
                                      ".pgpass",  "credentials", "id_rsa",      "id_ed25519",
                                      "id_ecdsa", "id_dsa",      ".corvane.env"};
// Compared with the end of the lower-cased base name, so entries here must be in lower case or
// they could not match.
const char* const secretishSuffixes[] = {".pem", ".key", ".p12", ".pfx", ".keystore"};

}  // namespace

bool looksLikeSecret(std::string_view path) {
  // Cuts the path after its last slash and lower-cases the rest: "certs/Server.PEM" is judged as
  // "server.pem". Folder names play no part.
  size_t slash = path.rfind('/');
  std::string base =
      lib::base::ToLower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (const char* name : secretishNames) {
    // The added dot catches variants such as ".env.local" and "credentials.json" but lets
    // ".environment" through.
    if (base == name || lib::base::HasPrefix(base, std::string(name) + ".")) return true;
  }
  for (const char* suffix : secretishSuffixes) {
    if (lib::base::HasSuffix(base, suffix)) return true;
  }
  return false;
}

lib::base::Status refuseSecrets(const std::vector<std::string>& paths,
                                const std::string& howToSend) {
  // Collects every offender before refusing, so that one error names them all.
  std::vector<std::string> offenders;
  for (const std::string& p : paths) {
    if (looksLikeSecret(p)) offenders.push_back(p);
  }
  if (offenders.empty()) return lib::base::Ok();
  return lib::base::Errorf(
      "refusing to upload %s: this looks like it holds credentials, and a changeset is not the "
      "place for one. %s",
      lib::base::Join(offenders, ", "), howToSend);
}

bool isOwnFile(std::string_view rel) {
  constexpr std::string_view kOwn = ".corvane";
  // The prefix alone would also take in ".corvane.env". The name has 8 characters, so what follows
  // must be nothing or a slash at index 8; the size test comes first and keeps that index inside
  // the string.
  return lib::base::HasPrefix(rel, kOwn) && (rel.size() == kOwn.size() || rel[kOwn.size()] == '/');
}

void noteOwnFilesLeftOut(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::vector<std::string> shown;
  for (const std::string& p : paths) shown.push_back(cliio::SafeLine(p));
  cliio::Progressf("Left out %s: .corvane holds this program's own files, which are never uploaded",
                   lib::base::Join(shown, ", "));
}

lib::base::Result<size_t> WriteOutputFile(const std::string& path, std::string_view data,
                                          bool force, lib::sys::Replace forced) {
  using lib::base::Errorf;
  using lib::base::Is;
  // Masked before writing, so the size returned is that of the masked text and may differ from
  // data.size().
  const std::string text = lib::base::Redact(data);
  lib::base::Status s =
      lib::sys::WriteNewFile(path, text, 0644, force ? forced : lib::sys::Replace::Nothing);
  if (s.ok()) return text.size();
  // The advice to pass --force makes sense only when it was not given; with force, ErrExist falls
  // through to the general message.
  if (!force && Is(s.error(), lib::sys::ErrExist)) {
    return Errorf("%s already exists; pass --force to overwrite it", path);
  }
  if (force && Is(s.error(), lib::sys::ErrSymlink)) {
    return Errorf("failed to write %s: %s is a symlink, which is never written through", path,
                  path);
  }
  if (force && Is(s.error(), lib::sys::ErrNotRegular)) {
    return Errorf("failed to write %s: it is not a regular file", path);
  }
  return Errorf("failed to write %s: %w", path, s.error());
}

// Files go before folders, since a folder that still holds one cannot be removed. Failures are
// ignored: a destructor has nobody to report them to.
WriteUndo::~WriteUndo() {
  if (done_) return;
  for (const std::string& f : files_) (void)lib::sys::Remove(f);
  for (const std::string& d : folders_) (void)lib::sys::Remove(d);
}

// Lstat looks at the name itself, so a dangling symlink counts as present. An error other than
// ErrNotExist also gives false: when in doubt the path is not noted and so not deleted later.
bool WriteUndo::missing(const std::string& path) {
  auto was = lib::sys::Lstat(path);
  return !was.ok() && lib::base::Is(was.error(), lib::sys::ErrNotExist);
}

lib::base::Status WriteUndo::Mkdir(const std::string& folder) {
  std::string at = lib::sys::CleanPath(folder);
  std::vector<std::string> absent;
  // Climbs from the folder to the first parent that exists. For "out/a/b" with only "out" there,
  // it collects "out/a/b" and then "out/a". This must happen before MkdirAll, after which they
  // would no longer look new.
  while (at != "." && at != "/") {
    if (!missing(at)) break;
    absent.push_back(at);
    size_t slash = at.rfind('/');
    if (slash == std::string::npos) break;
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  lib::base::Status made = lib::sys::MkdirAll(folder, 0755);
  // Runs even when MkdirAll failed, because it may have made some of the parents; those that now
  // exist are noted for removal.
  for (const std::string& d : absent) {
    if (lib::sys::Lstat(d).ok()) folders_.push_back(d);
  }
  return made;
}

lib::base::Status WriteUndo::Write(const std::string& folder, const std::string& name,
                                   std::string_view data) {
  const std::string path = folder + "/" + name;
  // Going through Made means a file that was already there is replaced but not noted, so the undo
  // does not delete it.
  return Made(path, [&] { return lib::sys::WriteFileAtomic(path, data, 0644); });
}

}  // namespace commands::kit

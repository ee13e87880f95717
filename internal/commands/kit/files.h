#pragma once

// Local files the commands read and write: the credential-file rule shared
// by every upload of local files (a changeset save, an issue's local fix),
// and the file an --output flag names.

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/sys/rooted.h"

namespace commands::kit {

// ---- uploads: a file whose name says it usually holds a key is not sent
// unless named exactly

// Files that usually hold credentials, judged by their base name.
bool looksLikeSecret(std::string_view path);
// Refuses the paths that look like credentials, naming them; `howToSend`
// says how to send one anyway.
lib::base::Status refuseSecrets(const std::vector<std::string>& paths,
                                const std::string& howToSend);

// ---- uploads: the folder .corvane at a workspace's top holds the program's
// own files (a downloaded changeset's manifest), which are never content

// Whether a path relative to the workspace's top lies in that folder.
bool isOwnFile(std::string_view rel);
// The one progress line that names the own files a listing reported and
// an upload leaves out; nothing for none.
void noteOwnFilesLeftOut(const std::vector<std::string>& paths);

// ---- output files

// Writes an --output file (0644) of a service's text with the configured
// key masked (lib/base/redact.h), and gives the bytes written: a new file
// exclusively, so nothing there is written through ("<path> already exists;
// pass --force to overwrite it"); with force, what `forced` lets it replace.
lib::base::Result<size_t> WriteOutputFile(const std::string& path, std::string_view data,
                                          bool force, lib::sys::Replace forced);

// ---- undoing what a failed command wrote

// What a command wrote into folders, undone unless it finished: the files
// it added and the folders it made (deepest first). A file it replaced
// stays replaced, and a folder someone else wrote into meanwhile stays.
class WriteUndo {
 public:
  WriteUndo() = default;
  WriteUndo(const WriteUndo&) = delete;
  WriteUndo& operator=(const WriteUndo&) = delete;
  ~WriteUndo();
  // Makes the folder and its missing parents, noting those it made.
  lib::base::Status Mkdir(const std::string& folder);
  // The file's path in the folder, with the file written whole or not at
  // all: a symlink at its name is replaced, never written through.
  lib::base::Status Write(const std::string& folder, const std::string& name,
                          std::string_view data);
  // Notes `path` as the command's own when nothing was there before `make`
  // ran (a lock file it opened, say); `make`'s result is returned.
  template <class F>
  auto Made(const std::string& path, F&& make) {
    const bool added = missing(path);
    auto made = make();
    if (made.ok() && added) files_.push_back(path);
    return made;
  }
  void Done() { done_ = true; }

 private:
  static bool missing(const std::string& path);
  std::vector<std::string> files_, folders_;
  bool done_ = false;
};

}  // namespace commands::kit

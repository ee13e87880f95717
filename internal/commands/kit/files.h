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

// ---- output files

// Writes an --output file (0644) of a service's text with the configured
// key masked (lib/base/redact.h), and gives the bytes written: a new file
// exclusively, so nothing there is written through ("<path> already exists;
// pass --force to overwrite it"); with force, what `forced` lets it replace.
lib::base::Result<size_t> WriteOutputFile(const std::string& path, std::string_view data,
                                          bool force, lib::sys::Replace forced);

}  // namespace commands::kit

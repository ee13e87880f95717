#pragma once

// Path forms of the environment files: absolute and cleaned.

#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace commands::envcmd {

// The absolute, cleaned form of a path (Go's filepath.Abs): a relative path
// is joined to the working folder; fails when that cannot be found.
lib::base::Result<std::string> AbsPath(std::string_view path);

// Go's filepath.Clean for slash-separated paths.
std::string CleanPath(std::string_view path);

}  // namespace commands::envcmd

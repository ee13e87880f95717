#pragma once

// Path helpers with Unix rules: cleaning, making absolute, existence.

#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace lib::sys {

// The shortest path naming the same file by lexical processing alone: runs
// of slashes become one, "." elements go, ".." removes the element before it
// (never above the root). "" becomes ".".
std::string CleanPath(std::string_view path);

// The path made absolute against the working folder, then cleaned.
lib::base::Result<std::string> AbsPath(std::string_view path);

// Whether anything (a file, folder, or a symlink that resolves) is at path.
bool Exists(const std::string& path);

}  // namespace lib::sys

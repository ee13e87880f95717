#pragma once

// What the changeset command tests share: the fastjson project's changeset
// routes, and the text checks.

#include <string>

#include "internal/commands/testing/run_test.h"
#include "tests/fake/data.h"

namespace commands::changeset::fixture {

inline const std::string kProject = fake::data::kProjectFastjson;
inline const std::string kArena = fake::data::kChangesetFastjsonArena;
inline const std::string kChangesets =
    commands::testing::StrellPath("/api/code/projects/" + kProject + "/changesets");

// How often part stands in text (overlapping ones counted).
inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

using commands::testing::Has;

}  // namespace commands::changeset::fixture

#pragma once

// What the project command tests share: the project routes of the fake.

#include <string>

#include "internal/commands/testing/run_test.h"
#include "tests/fake/data.h"

namespace commands::project::fixture {

inline const std::string kProjects = commands::testing::StrellPath("/api/code/projects");
inline const std::string kFastjson = kProjects + "/" + fake::data::kProjectFastjson;

}  // namespace commands::project::fixture

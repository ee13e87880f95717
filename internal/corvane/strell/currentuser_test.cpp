// Tests of the current user's display text.

#include "internal/corvane/strell/currentuser.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Rows fill currentUser by position: ID, e-mail, first name, last name, username. Going down, they
// drop the preferred texts until only the ID is left; the blank names check the trimming.
TEST(CurrentUserTest, Display) {
  struct Case {
    currentUser u;
    std::string want;
  } cases[] = {
      {{"id", "a@b.c", "Ada", "Lovelace", "ada"}, "Ada Lovelace <a@b.c>"},
      {{"id", "a@b.c", "Ada", "", "ada"}, "Ada <a@b.c>"},
      {{"id", "a@b.c", "  ", " ", "ada"}, "a@b.c"},
      {{"id", "", "", "Lovelace", "ada"}, "Lovelace"},
      {{"id", "", "", "", "ada"}, "ada"},
      {{"id", "", "", "", ""}, "id"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.u.Display(), c.want);
}

}  // namespace
}  // namespace corvane

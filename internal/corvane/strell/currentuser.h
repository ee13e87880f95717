#pragma once

// The current user: who the configured API key belongs to, as the
// user-management service answers GET /api/users/me.

#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace corvane {

struct currentUser {
  std::string ID;  // "_id"
  std::string Email;
  std::string FirstName;
  std::string LastName;
  std::string Username;

  // "Name <e-mail>", else the name, the e-mail, the username or the ID.
  std::string Display() const;
};

// The answer's members; others are ignored. Fails when the body is not one
// JSON object of text members ("failed to decode user response: ...") or
// names no ID ("user ID not found in response").
lib::base::Result<currentUser> decodeCurrentUser(std::string_view body);

}  // namespace corvane

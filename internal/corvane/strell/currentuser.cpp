// The current user: decoding the user-management answer and its display text.

#include "internal/corvane/strell/currentuser.h"

#include "internal/corvane/errors.h"
#include "internal/corvane/strell/client.h"
#include "lib/base/fmt.h"
#include "lib/base/text.h"
#include "lib/json/reader.h"

namespace corvane {

using lib::base::Context;
using lib::base::Result;

using lib::base::Errorf;

std::string currentUser::Display() const {
  // Each part is trimmed and then the joined text again, because an empty part leaves the joining
  // space behind: "Ada" and "" give "Ada ", then "Ada". Two blank parts give an empty name.
  std::string name =
      lib::base::TrimSpace(lib::base::TrimSpace(FirstName) + " " + lib::base::TrimSpace(LastName));
  if (!name.empty() && !Email.empty()) return lib::base::Sprintf("%s <%s>", name, Email);
  if (!name.empty()) return name;
  if (!Email.empty()) return Email;
  if (!Username.empty()) return Username;
  return ID;
}

// A JSON null passes the parse and leaves all members empty, so it ends at the missing-ID error
// and not at a type error.
Result<currentUser> decodeCurrentUser(std::string_view body) {
  auto doc = lib::json::Parse(body);
  if (!doc.ok()) return Errorf("failed to decode user response: %w", doc.error());
  currentUser u;
  if (!doc->is_null()) {
    if (!doc->is_object()) {
      return Errorf("failed to decode user response: %w",
                    lib::json::TypeError(lib::json::KindOf(*doc), "corvane.currentUser"));
    }
    // Pairs each JSON key with the member it fills. The pointers refer to the local u, so the
    // table must not outlive it.
    struct Member {
      const char* key;
      std::string* target;
    };
    const Member members[] = {{"_id", &u.ID},
                              {"email", &u.Email},
                              {"firstName", &u.FirstName},
                              {"lastName", &u.LastName},
                              {"username", &u.Username}};
    for (const Member& m : members) {
      const nlohmann::json* v = lib::json::Find(*doc, m.key);
      // An absent member and a null one are treated alike: the text stays empty, which Display
      // skips.
      if (!v || v->is_null()) continue;
      // Numbers are not turned into text: an "_id" of 42 fails the whole decode.
      if (!v->is_string()) {
        return Errorf("failed to decode user response: %w",
                      lib::json::TypeError(lib::json::KindOf(*v), "string", "currentUser", m.key));
      }
      *m.target = v->get<std::string>();
    }
  }
  if (u.ID.empty()) return Errorf("user ID not found in response");
  return u;
}

Result<currentUser> StrellClient::fetchCurrentUser(const Context& ctx) {
  if (userMgmtURL_.empty()) return Errorf("user management URL not configured");
  auto url = lib::net::ParseURL(userMgmtURL_ + "/api/users/me");
  if (!url.ok()) return Errorf("failed to create request: %w", url.error());
  lib::net::Request req;
  req.method = "GET";
  req.url = *url;
  req.ctx = ctx;
  auto resp = http_->Do(req);
  if (!resp.ok()) return Errorf("failed to fetch current user: %w", resp.error());
  // The key is not sent after a redirect to another host, so that host's
  // answer says nothing of the key: it cannot pass the check.
  if (!lib::net::SameOrigin(resp->url, *url)) {
    resp->body->Close();
    return Errorf(
        "failed to fetch current user: the user-management service redirected the request to "
        "another host (%s), which cannot check the key",
        resp->url.Redacted());
  }
  // Read before Close, with a limit chosen by the status. A read error is held back until the
  // status has been checked, so a non-200 answer is reported by its status, with the read error as
  // its text.
  auto body = resp->body->ReadAll(lib::net::BodyLimitFor(resp->statusCode));
  resp->body->Close();
  if (resp->statusCode != 200) {
    return newStatusError("failed to fetch current user", resp->statusCode,
                          body.ok() ? *body : body.error().Text());
  }
  // Reached only with status 200, where an unreadable body is the actual failure.
  if (!body.ok()) return Errorf("failed to read user response: %w", body.error());
  return decodeCurrentUser(*body);
}

Result<std::string> StrellClient::CurrentUser(const Context& ctx) {
  // TRY returns the error to the caller at once, so Display runs only on a decoded user.
  currentUser u = TRY(fetchCurrentUser(ctx));
  return u.Display();
}

Result<std::string> StrellClient::GetCurrentUserID(const Context& ctx) {
  currentUser u = TRY(fetchCurrentUser(ctx));
  return u.ID;
}

}  // namespace corvane

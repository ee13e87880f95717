#pragma once

// The code-project facade's own records for the user's stored git keys.
//
// Records carry their JSON form (cliio/record.h); times are RFC 3339 text in
// the form each record states. Generated wire types never appear here.

#include <string>

#include "internal/cliio/record.h"

namespace corvane {

// A stored git key. Never holds the token. CreatedAt is UTC, whole seconds.
struct Key {
  std::string ID;
  std::string Name;
  std::string Provider;  // the service's key kind: github_pat, ...
  std::string UserID;    // filled by ListKeys only
  std::string CreatedAt;
  std::string UpdatedAt;  // declared, never filled

  template <class F>
  void JSONFields(F& field) const {
    field("id", ID);
    field("name", Name);
    field("provider", Provider, cliio::OmitEmpty);
    field("userId", UserID, cliio::OmitEmpty);
    field("createdAt", CreatedAt, cliio::OmitEmpty);
    field("updatedAt", UpdatedAt, cliio::OmitEmpty);
  }
};

// Provider "github", "gitlab", "bitbucket" (needs Email) or "azure" (needs
// Organization); any other text registers a GitHub token. Token is the
// user's secret: no JSON form, never shown.
struct CreateKeyRequest {
  std::string Name;
  std::string Provider;
  std::string Token;
  std::string Email;
  std::string Organization;
};

}  // namespace corvane

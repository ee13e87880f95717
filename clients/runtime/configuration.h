#pragma once

// The settings of a generated client: servers and their variables, default
// headers, the user agent, the debug switch and the HTTP client; and the
// request-context keys that steer the choice of server.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/net/http.h"

namespace runtime {

// The key of a value that a request's context may carry. Keys are compared
// by identity: use the constants below.
struct ContextKey {
  std::string_view name;
  // "auth " and the key.
  std::string String() const { return "auth " + std::string(name); }
};

// An OAuth 2.0 token source (value type: std::shared_ptr<TokenSource>).
inline const ContextKey ContextOAuth2{"token"};
// An int: the index into the server list.
inline const ContextKey ContextServerIndex{"serverIndex"};
// A std::map<std::string, int>: operation key to index.
inline const ContextKey ContextOperationServerIndices{"serverOperationIndices"};
// A std::map<std::string, std::string>: variable name to value.
inline const ContextKey ContextServerVariables{"serverVariables"};
// A std::map<std::string, std::map<std::string, std::string>>: operation key to variables.
inline const ContextKey ContextOperationServerVariables{"serverOperationVariables"};

struct OAuthToken {
  std::string AccessToken;
  std::string TokenType;  // "Bearer" when empty
};

// The source of OAuth 2.0 tokens a request context may carry. Nothing in the
// program supplies one.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual lib::base::Result<OAuthToken> Token() = 0;
};

struct ServerVariable {
  std::string Description;
  std::string DefaultValue;
  std::vector<std::string> EnumValues;  // empty: any value
};

struct ServerConfiguration {
  std::string URL;  // may hold {variable} placeholders
  std::string Description;
  std::map<std::string, ServerVariable> Variables;
};

class ServerConfigurations : public std::vector<ServerConfiguration> {
 public:
  using std::vector<ServerConfiguration>::vector;
  // The URL of server `index` with its variables filled in.
  lib::base::Result<std::string> URL(int index,
                                     const std::map<std::string, std::string>& variables) const;
};

class Configuration {
 public:
  std::string Host;    // replaces the host of every request URL when not empty
  std::string Scheme;  // replaces the scheme of every request URL when not empty
  std::map<std::string, std::string> DefaultHeader;
  std::string UserAgent;
  bool Debug = false;
  ServerConfigurations Servers;
  std::map<std::string, ServerConfigurations> OperationServers;
  std::shared_ptr<lib::net::Client> HTTPClient;

  void AddDefaultHeader(std::string name, std::string value);
  lib::base::Result<std::string> ServerURL(
      int index, const std::map<std::string, std::string>& variables) const;
  // The base URL of one operation, steered by the context's values.
  lib::base::Result<std::string> ServerURLWithContext(const lib::base::Context* ctx,
                                                      std::string_view endpoint) const;
};

// A fresh configuration with the given user agent, one server with an empty
// URL, no default headers and no HTTP client.
std::shared_ptr<Configuration> NewConfiguration(std::string userAgent);

// The process-wide default HTTP client, given to a client whose
// configuration has none.
std::shared_ptr<lib::net::Client> DefaultHTTPClient();
void SetDefaultHTTPClient(std::shared_ptr<lib::net::Client> client);

// A plain error with the given text.
lib::base::Error reportError(std::string text);

}  // namespace runtime

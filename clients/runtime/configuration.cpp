// The generated clients' configuration: servers, headers, the HTTP client.

#include "clients/runtime/configuration.h"

#include <cxxabi.h>

#include <any>
#include <cstdlib>
#include <mutex>
#include <typeindex>

namespace runtime {

using lib::base::Error;
using lib::base::Result;

namespace {

using IndexMap = std::map<std::string, int>;
using VarMap = std::map<std::string, std::string>;
using OpVarMap = std::map<std::string, VarMap>;

// The name of a value's type for "%T": Go's spelling for the types a caller
// is expected to use, the C++ name for anything else.
std::string TypeNameOf(const std::any& v) {
  const std::type_index t(v.type());
  // The match is on the exact stored type: a string literal put into a std::any is held as const
  // char*, so it too reads as "string".
  if (t == typeid(int)) return "int";
  if (t == typeid(int64_t)) return "int64";
  if (t == typeid(double)) return "float64";
  if (t == typeid(bool)) return "bool";
  if (t == typeid(std::string) || t == typeid(const char*)) return "string";
  if (t == typeid(IndexMap)) return "map[string]int";
  if (t == typeid(VarMap)) return "map[string]string";
  if (t == typeid(OpVarMap)) return "map[string]map[string]string";
  int status = 0;
  // The demangler returns a malloc'd buffer, or null on failure. The name is therefore copied
  // before std::free, which accepts null, and the raw type name is the fallback.
  char* d = abi::__cxa_demangle(v.type().name(), nullptr, nullptr, &status);
  std::string name = status == 0 && d ? d : v.type().name();
  std::free(d);
  return name;
}

// Joins with single spaces inside brackets: {"a", "b"} gives "[a b]" and an empty list gives "[]".
std::string ListText(const std::vector<std::string>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ' ';
    s += v[i];
  }
  return s + "]";
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  // An empty pattern matches at every position, so the loop below would not end properly.
  // Searching on from at + to.size() skips the inserted text, so a value that contains its own
  // placeholder is not expanded again.
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Guards the slot below; both public accessors take it before they touch the pointer.
std::mutex defaultClientMu;
// The client is built on the first call, and the returned reference lets the setter replace the
// pointer in place.
std::shared_ptr<lib::net::Client>& DefaultClientSlot() {
  static std::shared_ptr<lib::net::Client> client = std::make_shared<lib::net::Client>();
  return client;
}

}  // namespace

Error reportError(std::string text) {
  return Error::New(std::move(text));
}

Result<std::string> ServerConfigurations::URL(int index, const VarMap& variables) const {
  // The sign is tested before the cast, which would turn -1 into a huge index. The size is made
  // signed before 1 is subtracted, so an empty list reports "index 0 out of range -1".
  if (index < 0 || static_cast<size_t>(index) >= size()) {
    return reportError("index " + std::to_string(index) + " out of range " +
                       std::to_string(static_cast<long>(size()) - 1));
  }
  const ServerConfiguration& server = (*this)[static_cast<size_t>(index)];
  std::string url = server.URL;
  // The loop runs over the variables the server declares, so a supplied name it does not declare
  // is ignored.
  for (const auto& [name, variable] : server.Variables) {
    if (auto it = variables.find(name); it != variables.end()) {
      const std::string& value = it->second;
      if (!variable.EnumValues.empty()) {
        bool found = false;
        for (const std::string& e : variable.EnumValues) found = found || e == value;
        if (!found) {
          return reportError("the variable " + name + " in the server URL has invalid value " +
                             value + ". Must be " + ListText(variable.EnumValues));
        }
      }
      // The braces belong to the pattern, so "port" fills "{port}" but leaves "{portal}" alone.
      ReplaceAll(url, "{" + name + "}", value);
    } else {
      ReplaceAll(url, "{" + name + "}", variable.DefaultValue);
    }
  }
  return url;
}

void Configuration::AddDefaultHeader(std::string name, std::string value) {
  // A later value for the same name replaces the earlier one.
  DefaultHeader[std::move(name)] = std::move(value);
}

Result<std::string> Configuration::ServerURL(int index, const VarMap& variables) const {
  return Servers.URL(index, variables);
}

Result<std::string> Configuration::ServerURLWithContext(const lib::base::Context* ctx,
                                                        std::string_view endpoint) const {
  const std::string key(endpoint);
  const ServerConfigurations* servers = &Servers;
  // An operation's own list replaces the general one entirely, and the index chosen below counts
  // within that list.
  if (auto it = OperationServers.find(key); it != OperationServers.end()) servers = &it->second;
  if (!ctx) return servers->URL(0, {});

  int index = 0;
  bool haveIndex = false;
  // The lookup goes by the key's address. The pointer form of any_cast yields null on a type
  // mismatch instead of throwing, which becomes the error below.
  if (const std::any* v = ctx->Value(&ContextOperationServerIndices)) {
    const IndexMap* m = std::any_cast<IndexMap>(v);
    if (!m) return reportError("Invalid type " + TypeNameOf(*v) + " should be map[string]int");
    if (auto it = m->find(key); it != m->end()) {
      index = it->second;
      haveIndex = true;
    }
  }
  // A separate flag is needed because 0 is a valid index. The general value is read, and its type
  // checked, only when the operation has no entry.
  if (!haveIndex) {
    if (const std::any* v = ctx->Value(&ContextServerIndex)) {
      const int* i = std::any_cast<int>(v);
      if (!i) return reportError("Invalid type " + TypeNameOf(*v) + " should be int");
      index = *i;
    }
  }

  VarMap variables;
  bool haveVariables = false;
  if (const std::any* v = ctx->Value(&ContextOperationServerVariables)) {
    const OpVarMap* m = std::any_cast<OpVarMap>(v);
    if (!m) {
      return reportError("ctx value of ContextOperationServerVariables has invalid type " +
                         TypeNameOf(*v) + " should be map[string]map[string]string");
    }
    if (auto it = m->find(key); it != m->end()) {
      variables = it->second;
      // Even an empty map counts as found: the operation's variables replace the general ones and
      // are not merged with them.
      haveVariables = true;
    }
  }
  if (!haveVariables) {
    if (const std::any* v = ctx->Value(&ContextServerVariables)) {
      const VarMap* m = std::any_cast<VarMap>(v);
      if (!m) {
        return reportError("ctx value of ContextServerVariables has invalid type " +
                           TypeNameOf(*v) + " should be map[string]string");
      }
      variables = *m;
    }
  }
  return servers->URL(index, variables);
}

std::shared_ptr<Configuration> NewConfiguration(std::string userAgent) {
  auto cfg = std::make_shared<Configuration>();
  cfg->UserAgent = std::move(userAgent);
  // The empty URL makes index 0 resolve to "" instead of failing as out of range.
  cfg->Servers = {ServerConfiguration{"", "No description provided", {}}};
  return cfg;
}

std::shared_ptr<lib::net::Client> DefaultHTTPClient() {
  std::lock_guard<std::mutex> lock(defaultClientMu);
  // The pointer is copied under the lock, so a caller's client stays alive if the default is
  // replaced later.
  return DefaultClientSlot();
}

void SetDefaultHTTPClient(std::shared_ptr<lib::net::Client> client) {
  std::lock_guard<std::mutex> lock(defaultClientMu);
  DefaultClientSlot() = std::move(client);
}

}  // namespace runtime

#pragma once

// Building, sending and decoding the requests of generated operations, and
// the error of a failed operation.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "clients/runtime/configuration.h"
#include "clients/runtime/model.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/strconv.h"
#include "lib/base/time.h"
#include "lib/net/http.h"

namespace runtime {

// The error of a failed operation, carried as the payload of a
// lib::base::Error: find it with lib::base::As<GenericOpenAPIError>(err).
struct GenericOpenAPIError {
  std::string body;   // the raw answer body; empty when no answer was read
  std::string error;  // the error text
  std::any model;     // the decoded error model of the answer's status, if any

  const std::string& Error() const { return error; }
  const std::string& Body() const { return body; }
  const std::any& Model() const { return model; }
};

lib::base::Error NewGenericOpenAPIError(std::string text, std::string body = {},
                                        std::any model = {});

// What an operation gives back: the decoded answer (absent unless decoded),
// the HTTP answer with its body read into memory (absent when no exchange
// took place) and the error.
//
//   auto [answer, response, err] = api->GetProjects(ctx).Page(2).Execute();
template <class T>
struct Outcome {
  std::optional<T> answer;
  std::shared_ptr<lib::net::Response> response;
  lib::base::Error err;
};
template <>
struct Outcome<void> {
  std::shared_ptr<lib::net::Response> response;
  lib::base::Error err;
};

// A file handed to an upload operation: read whole when the operation runs,
// then closed, so a second run of the same request sends no file part.
class File {
 public:
  // Opens the file at `path` now; an error when it cannot be opened.
  static lib::base::Result<std::shared_ptr<File>> Open(const std::string& path);
  // A file whose content is already in memory.
  static std::shared_ptr<File> FromBytes(std::string name, std::string bytes);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The name it was opened with.
  const std::string& Name() const { return name_; }
  // The rest of its content; empty once read or closed. A read error is returned.
  lib::base::Result<std::string> ReadAll();
  void Close();

 private:
  File() = default;
  std::mutex mu_;
  std::string name_;
  int fd_ = -1;
  std::optional<std::string> bytes_;
};

using HeaderParams = std::map<std::string, std::string>;
using QueryParams = std::map<std::string, std::vector<std::string>>;
using FormParams = std::map<std::string, std::vector<std::string>>;

struct FormFile {
  std::string fileBytes;
  std::string fileName;      // the path the file was opened with
  std::string formFileName;  // the form field
};

// A request body before it is written: its kind decides the content type
// when the operation names none, and how it becomes bytes.
struct PostBody {
  enum class Kind { Stream, Bytes, String, Record, Map, List };
  Kind kind = Kind::Record;
  std::string raw;                                       // Bytes, String
  std::shared_ptr<File> stream;                          // Stream
  std::function<lib::base::Result<std::string>()> json;  // Record, Map, List: compact JSON
};

// The content type that an operation sends: "application/json" when listed
// (any letter case), else the first entry, else nothing.
std::string selectHeaderContentType(const std::vector<std::string_view>& contentTypes);
// The Accept value: "application/json" when listed, else all joined by ",".
std::string selectHeaderAccept(const std::vector<std::string_view>& accepts);

// Whether a content type names JSON (JsonCheck) or XML (XmlCheck).
bool IsJSONContentType(std::string_view contentType);
bool IsXMLContentType(std::string_view contentType);

// The body bytes for a content type (setBody) and the content type of a body
// when none is given (detectContentType).
lib::base::Result<std::string> setBody(const PostBody& body, std::string_view contentType);
std::string detectContentType(const PostBody& body);
// Builds the HTTP request of an operation.
lib::base::Result<lib::net::Request> prepareRequest(
    const Configuration& cfg, const lib::base::Context& ctx, const std::string& path,
    const std::string& method, const PostBody* body, HeaderParams headerParams,
    const QueryParams& queryParams, const FormParams& formParams,
    const std::vector<FormFile>& formFiles);

// Sends a request through the configuration's HTTP client, with the debug
// dumps on standard error when the configuration asks for them.
lib::base::Result<lib::net::Response> callAPI(const Configuration& cfg, lib::net::Request& req);

// Appends "Z" to every JSON string that is exactly a date-time without a zone.
std::string fixJSON(std::string_view body);

// The "detail" of an error body that is an object whose detail is a plain
// text (not the list a validation error holds); nothing otherwise.
std::optional<std::string> PlainDetail(std::string_view body);

// "<status> <title> (<detail>)", trimmed; the parts a model has.
std::string formatErrorMessage(std::string_view status, const std::optional<std::string>& title,
                               const std::optional<std::string>& detail);

// The debug dumps: one record on standard error, and the text of a request
// or an answer with its secrets masked.
void logDump(const std::string& dump);
std::string dumpRequest(const lib::net::Request& req);
std::string dumpResponse(const lib::net::Response& resp, std::string_view body);
// The masked text of a request or answer body for the debug dumps: the
// secret members, and the process-wide secret (lib/base/redact.h) in its
// texts, masked before the body is shown or cut.
std::string MaskBodyForDump(std::string_view body, std::string_view contentType);
// Whether a header's value is masked in the debug dumps.
bool IsSecretHeader(std::string_view name);
// Member names whose values the dumps mask, in addition to the fixed ones:
// each client adds the secret members of its description.
struct SecretKeys {
  std::vector<std::string> values;     // the whole value
  std::vector<std::string> mapValues;  // every value of the map, the keys shown
  std::vector<std::string> urlQuery;   // the query of a URL text, from the first "?"
};
void RegisterSecretKeys(const SecretKeys& keys);

// ---- parameter rendering

// The text of a path parameter.
std::string parameterValueToString(const std::string& v, std::string_view key);
std::string parameterValueToString(std::string_view v, std::string_view key);
template <class T>
std::string parameterValueToString(const T& v, std::string_view key);

namespace detail {

void AddText(HeaderParams& target, const std::string& key, std::string text,
             std::string_view collectionFormat);
void AddText(QueryParams& target, const std::string& key, std::string text,
             std::string_view collectionFormat);
std::string FloatText(double v);
std::string TimeText(const lib::base::Time& v);
// Adds a JSON value: strings as they are, numbers and booleans as text,
// objects entry by entry under key[entry], arrays item by item.
void AddJSON(HeaderParams& target, const std::string& key, const JSONValue& v,
             std::string_view style, std::string_view collectionFormat);
void AddJSON(QueryParams& target, const std::string& key, const JSONValue& v,
             std::string_view style, std::string_view collectionFormat);
// The text of a value's own JSON form: the string inside it, or the JSON.
std::optional<std::string> OwnJSONText(const lib::base::Result<std::string>& encoded);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsOptional<Box<T>> : std::true_type {};

template <class T>
concept HasMarshalJSON = requires(const T& t) {
  { t.MarshalJSON() } -> std::same_as<lib::base::Result<std::string>>;
};

}  // namespace detail

// Renders a value into a header or query parameter (parameterAddToHeaderOrQuery).
template <class Target, class T>
void parameterAddToHeaderOrQuery(Target& target, const std::string& key, const T& v,
                                 std::string_view style, std::string_view collectionFormat) {
  using U = std::decay_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    detail::AddText(target, key, v ? "true" : "false", collectionFormat);
  } else if constexpr (std::is_integral_v<U>) {
    detail::AddText(target, key, std::to_string(v), collectionFormat);
  } else if constexpr (std::is_floating_point_v<U>) {
    detail::AddText(target, key, detail::FloatText(static_cast<double>(v)), collectionFormat);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    detail::AddText(target, key, std::string(std::string_view(v)), collectionFormat);
  } else if constexpr (std::is_base_of_v<StringEnum, U>) {
    detail::AddText(target, key, v.String(), collectionFormat);
  } else if constexpr (std::is_same_v<U, lib::base::Time>) {
    detail::AddText(target, key, detail::TimeText(v), collectionFormat);
  } else if constexpr (std::is_same_v<U, JSONValue>) {
    detail::AddJSON(target, key, v, style, collectionFormat);
  } else if constexpr (detail::IsOptional<U>::value) {
    if (!v) {
      detail::AddText(target, key, "null", collectionFormat);
    } else {
      parameterAddToHeaderOrQuery(target, key, *v, style, collectionFormat);
    }
  } else if constexpr (detail::IsVector<U>::value) {
    for (size_t i = 0; i < v.size(); ++i) {
      if (style == "deepObject") {
        parameterAddToHeaderOrQuery(target, key + "[" + std::to_string(i) + "]", v[i], style,
                                    collectionFormat);
      } else {
        parameterAddToHeaderOrQuery(target, key, v[i], style, collectionFormat);
      }
    }
  } else if constexpr (detail::IsMap<U>::value) {
    for (const auto& [k, x] : v) {
      parameterAddToHeaderOrQuery(target, key + "[" + k + "]", x, style, collectionFormat);
    }
  } else if constexpr (MappedNullable<U>) {
    lib::base::Result<MappedMap> m = v.ToMap();
    if (!m) return;
    for (const auto& [k, x] : *m) {
      detail::AddJSON(target, key + "[" + k + "]", x, style, collectionFormat);
    }
  } else if constexpr (detail::HasMarshalJSON<U>) {
    if (std::optional<std::string> text = detail::OwnJSONText(v.MarshalJSON())) {
      detail::AddText(target, key, std::move(*text), collectionFormat);
    } else {
      detail::AddText(target, key, std::string(U::kTypeName) + " value", collectionFormat);
    }
  } else {
    static_assert(sizeof(U) == 0, "no parameter rendering for this type");
  }
}

template <class T>
std::string parameterValueToString(const T& v, std::string_view) {
  QueryParams q;
  parameterAddToHeaderOrQuery(q, "v", v, "", "");
  auto it = q.find("v");
  return it == q.end() || it->second.empty() ? std::string() : it->second.front();
}

}  // namespace runtime

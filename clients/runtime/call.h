#pragma once

// The steps every generated operation runs, in order: the server URL, the
// path, the parameter checks, query and header parameters, content type and
// Accept, the body, then preparing, sending, reading the answer and
// decoding it or making the operation's error. Included by generated
// sources only.
//
//   runtime::Call c(*cfg, r.ctx, "CodeProjectsAPIService.GetProject", "GET",
//                   "/api/code/projects/{project_id}");
//   c.Path("{project_id}", r.projectId);
//   c.QueryDefault("includeGitInfo", r.includeGitInfo, false);
//   c.Accepts({"application/json"});
//   c.ErrorModel(422, &runtime::DecodeModel<HTTPValidationError>);
//   return c.Run<ProjectInfoResponse>();

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "clients/runtime/client.h"
#include "clients/runtime/codec.h"

namespace runtime {

struct DecodedModel {
  std::any model;
  std::optional<std::string> title;
  std::optional<std::string> detail;
};
using ModelDecoder = lib::base::Result<DecodedModel> (*)(const std::string& body,
                                                         std::string_view contentType);

// A temporary file holding an answer's bytes, created exclusively with mode
// 0600 and opened at its start.
lib::base::Result<std::shared_ptr<File>> NewAnswerFile(const std::string& bytes);

// Answers up to this size are read from a token tape of the whole text.
inline constexpr std::size_t kWholeTapeBytes = std::size_t{4} << 20;

// A target read from a tape without a DOM: a record that reads from one, or
// a list of such.
template <class T>
inline constexpr bool ReadsFromTape = TapeReadable<T>;
template <class T>
inline constexpr bool ReadsFromTape<std::vector<T>> = TapeReadable<T>;

template <class T>
struct IsFileAnswer : std::false_type {};
template <>
struct IsFileAnswer<std::shared_ptr<File>> : std::true_type {};

// Reads a parsed answer's root into the target. A read that runs out of
// memory gives up the records made so far; `release` gives up the document
// first, without the allocations its destructor would make.
template <class T, class V, class Release>
lib::base::Status ReadAnswerRoot(const V& root, std::optional<T>& out, Release&& release) {
  if (root.is_null()) return lib::base::Ok();
  T value{};
  DecodeState st;
  lib::base::Status s;
  try {
    s = Read(root, value, st, Where{});
  } catch (const std::bad_alloc&) {
    release();
    value = T{};
    return lib::base::Error::New("out of memory");
  }
  if (s && st.deferred) s = st.deferred;
  out = std::move(value);  // as far as the read got; callers ignore it on error
  return s;
}

// Reads a JSON answer onto one token tape whole: its records are made
// straight from the text, and the tape (about as large as the text) never
// stands beside a large one.
template <class T>
requires ReadsFromTape<T> lib::base::Status DecodeFromTape(std::optional<T>& out,
                                                           std::string_view body) {
  lib::json::Tape tape;
  TRY(tape.Load(body, lib::json::ParseOptions{}));
  return ReadAnswerRoot(tape.Root(), out, [] {});
}

// Reads a JSON answer through a DOM whose list elements are parsed as the
// reader reaches them.
template <class T>
lib::base::Status DecodeFromTree(std::optional<T>& out, std::string_view body) {
  lib::base::Result<Json> doc = ParseForRead(body, false);
  if (!doc) return doc.error();
  return ReadAnswerRoot(*doc, out, [&] { lib::json::Release(*doc); });
}

// Decodes an answer body into a target (decode): an empty body leaves it
// absent; text and file targets take the bytes whatever the content type;
// JSON is read by the target's rules, from a tape up to kWholeTapeBytes and
// through the tree beyond. A zone-less date-time is read as UTC by the
// members typed date-time only: every other text stays as it came.
template <class T>
lib::base::Status DecodeAnswer(std::optional<T>& out, const std::string& body,
                               std::string_view contentType) {
  if (body.empty()) return lib::base::Ok();
  if constexpr (std::is_same_v<T, std::string>) {
    out = body;
    return lib::base::Ok();
  } else if constexpr (IsFileAnswer<T>::value) {
    lib::base::Result<std::shared_ptr<File>> f = NewAnswerFile(body);
    if (!f) return f.error();
    out = std::move(*f);
    return lib::base::Ok();
  } else {
    if (IsXMLContentType(contentType)) {
      return lib::base::Error::New("cannot decode an XML answer: XML is not supported");
    }
    if (!IsJSONContentType(contentType)) return lib::base::Error::New("undefined response type");
    if constexpr (ReadsFromTape<T>) {
      if (body.size() <= kWholeTapeBytes) return DecodeFromTape(out, body);
    }
    return DecodeFromTree(out, body);
  }
}

// The title and detail of an error model, for its error text. Generated
// error models overload ErrorTitle and ErrorDetail; other types have none.
template <class M>
std::optional<std::string> ErrorTitle(const M&) {
  return std::nullopt;
}
template <class M>
std::optional<std::string> ErrorDetail(const M&) {
  return std::nullopt;
}

template <class M>
lib::base::Result<DecodedModel> DecodeModel(const std::string& body, std::string_view contentType) {
  std::optional<M> m;
  if (lib::base::Status s = DecodeAnswer(m, body, contentType); !s) return s.error();
  DecodedModel d;
  M model = m ? std::move(*m) : M{};
  d.title = ErrorTitle(model);
  d.detail = ErrorDetail(model);
  d.model = std::move(model);
  return d;
}

class Call {
 public:
  Call(const Configuration& cfg, const lib::base::Context& ctx, std::string_view operationKey,
       std::string method, std::string_view pathTemplate);

  // Replaces every occurrence of the placeholder by the value escaped as one
  // path segment.
  void Path(std::string_view placeholder, std::string_view value);

  // Parameter checks: the first failure ends the operation before anything
  // is sent.
  void Require(bool present, std::string_view name);
  void MinLength(std::string_view name, const std::optional<std::string>& v, size_t min);
  void MaxLength(std::string_view name, const std::optional<std::string>& v, size_t max);
  template <class L>
  void MinItems(std::string_view name, const L& list, size_t min) {
    if (list && list->size() < min) Fail(TooFew(name, min));
  }
  template <class L>
  void MaxItems(std::string_view name, const L& list, size_t max) {
    if (list && list->size() > max) Fail(TooMany(name, max));
  }

  template <class Opt>
  void Query(const std::string& key, const Opt& v, std::string_view collectionFormat = "") {
    if (err_ || !v) return;
    parameterAddToHeaderOrQuery(query_, key, *v, "form", collectionFormat);
  }
  template <class Opt, class D>
  void QueryDefault(const std::string& key, const Opt& v, const D& def,
                    std::string_view collectionFormat = "") {
    if (err_) return;
    if (v) {
      parameterAddToHeaderOrQuery(query_, key, *v, "form", collectionFormat);
    } else {
      parameterAddToHeaderOrQuery(query_, key, def, "form", collectionFormat);
    }
  }
  template <class Opt>
  void Header(const std::string& key, const Opt& v) {
    if (err_ || !v) return;
    parameterAddToHeaderOrQuery(headers_, key, *v, "simple", "");
  }
  template <class Opt>
  void FormField(const std::string& key, const Opt& v) {
    if (err_ || !v) return;
    parameterAddToHeaderOrQuery(form_, key, *v, "", "");
  }
  // A file part: the file is read whole now; a read error ends the operation.
  void FormFileParam(std::string_view field, const std::shared_ptr<File>& file);

  void ContentTypes(const std::vector<std::string_view>& types);
  void Accepts(const std::vector<std::string_view>& types);
  // An Accept header parameter that replaces the chosen Accept value.
  void AcceptOverride(const std::optional<std::string>& v);

  // A JSON body; an absent optional body is sent as null.
  template <class Opt>
  void JSONBody(const Opt& v, PostBody::Kind kind = PostBody::Kind::Record) {
    if (err_) return;
    PostBody b;
    b.kind = kind;
    if (v) {
      using B = std::remove_cvref_t<decltype(*v)>;
      const B value = *v;
      b.json = [value]() { return Encode(value); };
    } else {
      b.json = []() { return lib::base::Result<std::string>(std::string("null")); };
    }
    body_ = std::move(b);
  }
  // A text body, sent as its bytes.
  void TextBody(const std::optional<std::string>& v);

  void ErrorModel(int status, ModelDecoder decoder) { models_[status] = decoder; }

  template <class T>
  Outcome<T> Run() {
    Outcome<T> out;
    std::shared_ptr<const std::string> body;
    std::string contentType;
    if (!Exchange(out.response, out.err, body, contentType)) return out;
    if (lib::base::Status s = DecodeAnswer(out.answer, *body, contentType); !s) {
      out.err = NewGenericOpenAPIError(s.error().Text(), *body);
    }
    return out;
  }
  Outcome<void> RunNoAnswer();

 private:
  void Fail(lib::base::Error e) {
    if (!err_) err_ = std::move(e);
  }
  static lib::base::Error TooFew(std::string_view name, size_t n);
  static lib::base::Error TooMany(std::string_view name, size_t n);
  // Prepares, sends and reads; false when the operation ends here (err set).
  // On a status of 300 or more it makes the operation's error too.
  bool Exchange(std::shared_ptr<lib::net::Response>& response, lib::base::Error& err,
                std::shared_ptr<const std::string>& body, std::string& contentType);

  const Configuration& cfg_;
  lib::base::Context ctx_;
  std::string method_;
  std::string path_;
  lib::base::Error err_;
  HeaderParams headers_;
  QueryParams query_;
  FormParams form_;
  std::vector<FormFile> files_;
  std::optional<PostBody> body_;
  std::optional<std::string> acceptOverride_;
  std::map<int, ModelDecoder> models_;
};

}  // namespace runtime

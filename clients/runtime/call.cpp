// The steps of one generated operation, and sending its request through the
// configuration's HTTP client with the debug dumps.

#include "clients/runtime/call.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "clients/runtime/client.h"
#include "lib/base/text.h"
#include "lib/net/url.h"

namespace runtime {

using lib::base::Error;
using lib::base::Result;

namespace {

// The answer's bytes, read again by whoever reads the response: they share
// the bytes the operation decodes instead of holding a second copy.
class SharedBody final : public lib::net::Body {
 public:
  explicit SharedBody(std::shared_ptr<std::string> bytes) : bytes_(std::move(bytes)) {}
  Result<std::string> Read(size_t max) override {
    std::string out;
    TRY(ReadAppend(out, max));
    return out;
  }
  Result<size_t> ReadAppend(std::string& out, size_t max) override {
    if (closed_) return lib::net::ErrBodyReadAfterClose;
    // pos_ never passes the size, so the subtraction cannot wrap. At the end n is 0 and nothing is
    // appended.
    const size_t n = std::min(max, bytes_->size() - pos_);
    out.append(*bytes_, pos_, n);
    pos_ += n;
    return n;
  }
  void Close() override { closed_ = true; }
  std::optional<size_t> SizeHint() const override { return bytes_->size() - pos_; }

 protected:
  // Once the decoding is done this body is the bytes' last holder: a large
  // answer (an archive) is handed over instead of copied.
  std::optional<std::string> TakeRest() override {
    // Gives the bytes away only when nothing has been read yet and no other holder is left. While
    // the caller of Exchange still keeps its body pointer the count is 2, and moving the string
    // out would empty it under that caller.
    if (closed_ || pos_ != 0 || bytes_.use_count() != 1) return std::nullopt;
    std::string out = std::move(*bytes_);
    // A moved-from string has unspecified contents. Clearing it makes later reads and SizeHint see
    // an empty rest.
    bytes_->clear();
    return out;
  }

 private:
  std::shared_ptr<std::string> bytes_;
  size_t pos_ = 0;
  bool closed_ = false;
};

// Escapes one path segment: letters, digits and -._~$&+:=@ stay.
std::string PathSegmentEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The bytes must be unsigned: a negative char shifted right would index before the start of hex.
  // A slash, 0x2F, becomes %2F, so a value cannot add a path segment of its own.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '$' || c == '&' || c == '+' || c == ':' ||
        c == '=' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<File>> NewAnswerFile(const std::string& bytes) {
  // An empty TMPDIR counts as unset, otherwise the file would land in the root directory.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/HttpClientFileXXXXXX";
  // mkstemp creates the file exclusively, readable and writable by its owner only.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0)
    return Error::New(std::string("cannot create a file for the answer: ") + std::strerror(errno));
  ::fchmod(fd, 0600);
  size_t off = 0;
  // write may take fewer bytes than offered, so off advances by what was accepted. Empty bytes
  // skip the loop and leave an empty file.
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      // An interrupted write took nothing, so the same range is tried again.
      if (errno == EINTR) continue;
      Error err = Error::New(std::string("cannot write the answer file: ") + std::strerror(errno));
      ::close(fd);
      return err;
    }
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  return File::Open(pattern);
}

// A constructor cannot return an error, so a failed server lookup is kept in err_. The steps that
// follow can still be called, and Exchange reports the error before any request is prepared.
Call::Call(const Configuration& cfg, const lib::base::Context& ctx, std::string_view operationKey,
           std::string method, std::string_view pathTemplate)
    : cfg_(cfg), ctx_(ctx), method_(std::move(method)) {
  Result<std::string> base = cfg.ServerURLWithContext(&ctx, operationKey);
  if (!base) {
    err_ = NewGenericOpenAPIError(base.error().Text());
    return;
  }
  path_ = *base + std::string(pathTemplate);
}

void Call::Path(std::string_view placeholder, std::string_view value) {
  if (err_) return;
  // Only the value is escaped, because path_ already holds the slashes of the base URL and the
  // template. Braces in a value are escaped too, so it cannot bring in a new placeholder written
  // with them.
  path_ = lib::base::ReplaceAll(path_, placeholder, PathSegmentEscape(value));
}

void Call::Require(bool present, std::string_view name) {
  if (!present) Fail(reportError(std::string(name) + " is required and must be specified"));
}

Error Call::TooFew(std::string_view name, size_t n) {
  return reportError(std::string(name) + " must have at least " + std::to_string(n) + " elements");
}

Error Call::TooMany(std::string_view name, size_t n) {
  return reportError(std::string(name) + " must have less than " + std::to_string(n) + " elements");
}

// An absent value passes; presence is checked separately by Require.
void Call::MinLength(std::string_view name, const std::optional<std::string>& v, size_t min) {
  if (v && lib::base::RuneCount(*v) < min) Fail(TooFew(name, min));
}

void Call::MaxLength(std::string_view name, const std::optional<std::string>& v, size_t max) {
  if (v && lib::base::RuneCount(*v) > max) Fail(TooMany(name, max));
}

// The content is read into memory at this point, so a file that cannot be read fails the call
// before anything is sent. A null file adds no part.
void Call::FormFileParam(std::string_view field, const std::shared_ptr<File>& file) {
  if (err_ || !file) return;
  Result<std::string> bytes = file->ReadAll();
  if (!bytes) {
    Fail(bytes.error());
    return;
  }
  files_.push_back(FormFile{std::move(*bytes), file->Name(), std::string(field)});
}

void Call::ContentTypes(const std::vector<std::string_view>& types) {
  if (err_) return;
  if (std::string ct = selectHeaderContentType(types); !ct.empty()) headers_["Content-Type"] = ct;
}

void Call::Accepts(const std::vector<std::string_view>& types) {
  if (err_) return;
  if (std::string a = selectHeaderAccept(types); !a.empty()) headers_["Accept"] = a;
}

// Writes the same header as Accepts, so it has to be called after it for the caller's value to
// win.
void Call::AcceptOverride(const std::optional<std::string>& v) {
  if (err_ || !v) return;
  headers_["Accept"] = *v;
}

// A present but empty string still sets a body; only an absent one leaves the request without.
void Call::TextBody(const std::optional<std::string>& v) {
  if (err_ || !v) return;
  PostBody b;
  b.kind = PostBody::Kind::String;
  b.raw = *v;
  body_ = std::move(b);
}

// Returns true only when the body was read whole and the status is below 300; otherwise err says
// why. Once an answer has arrived, response and body are set even when the result is false, so the
// caller can still inspect them.
bool Call::Exchange(std::shared_ptr<lib::net::Response>& response, Error& err,
                    std::shared_ptr<const std::string>& body, std::string& contentType) {
  if (err_) {
    err = err_;
    return false;
  }
  Result<lib::net::Request> req = prepareRequest(
      cfg_, ctx_, path_, method_, body_ ? &*body_ : nullptr, headers_, query_, form_, files_);
  if (!req) {
    err = req.error();
    return false;
  }
  Result<lib::net::Response> resp = callAPI(cfg_, *req);
  if (!resp) {
    err = resp.error();
    return false;
  }
  response = std::make_shared<lib::net::Response>(std::move(*resp));
  // The size limit depends on the status. An answer without a body counts as an empty one.
  Result<std::string> bytes =
      response->body ? response->body->ReadAll(lib::net::BodyLimitFor(response->statusCode))
                     : Result<std::string>(std::string());
  if (response->body) response->body->Close();
  response->body.reset();  // its own copy of the bytes goes now
  // Shrinking copies the bytes, so it is done only when the slack exceeds a quarter of the size:
  // 1000 bytes in a capacity of 1600 are shrunk, in 1200 they are left.
  if (bytes && bytes->capacity() - bytes->size() > bytes->size() / 4) {
    bytes->shrink_to_fit();  // the read grew it by doubling; it is held while decoding
  }
  // After a failed read this is an empty string, so response gets a readable body before the error
  // is handled.
  auto shared = std::make_shared<std::string>(bytes ? std::move(*bytes) : std::string());
  body = shared;
  response->body = std::make_unique<SharedBody>(std::move(shared));
  if (!bytes) {
    err = bytes.error();
    // An error answer too long to read still fails with its status.
    if (response->statusCode >= 300 && lib::base::Is(err, lib::net::ErrBodyTooLarge)) {
      err = NewGenericOpenAPIError(response->status + ": " + err.Text(), "", std::any());
    }
    return false;
  }
  contentType = response->header.Get("Content-Type");
  if (response->statusCode >= 300) {
    std::string text = response->status;
    std::any model;
    // Models are looked up by exact status. A status without an entry keeps the bare status line
    // as its text.
    if (auto it = models_.find(response->statusCode); it != models_.end()) {
      Result<DecodedModel> m = it->second(*body, contentType);
      if (!m) {
        // A service that answers a 422 with {"detail": "<text>"} still
        // says what was wrong: keep the status with that text.
        std::optional<std::string> detail = PlainDetail(*body);
        text =
            detail ? formatErrorMessage(response->status, std::nullopt, *detail) : m.error().Text();
      } else {
        text = formatErrorMessage(response->status, m->title, m->detail);
        model = std::move(m->model);
      }
    }
    // The raw bytes go along with the error even when no model could be decoded from them.
    err = NewGenericOpenAPIError(std::move(text), *body, std::move(model));
    return false;
  }
  return true;
}

Outcome<void> Call::RunNoAnswer() {
  Outcome<void> out;
  std::shared_ptr<const std::string> body;
  std::string contentType;
  // The returned bool is not needed, as out.err carries the same verdict. The local body pointer
  // ends with this function, leaving the response as the holder of the bytes.
  Exchange(out.response, out.err, body, contentType);
  return out;
}

// Fails only when no answer was obtained or, with Debug on, its body could not be read. Error
// statuses pass through as normal responses and are judged in Exchange.
Result<lib::net::Response> callAPI(const Configuration& cfg, lib::net::Request& req) {
  if (cfg.Debug) logDump(dumpRequest(req));
  std::shared_ptr<lib::net::Client> client = cfg.HTTPClient ? cfg.HTTPClient : DefaultHTTPClient();
  Result<lib::net::Response> resp = client->Do(req);
  if (!resp) return resp;
  if (cfg.Debug) {
    // The dump reads the body; the answer keeps a copy of what was read.
    Result<std::string> body = resp->body
                                   ? resp->body->ReadAll(lib::net::BodyLimitFor(resp->statusCode))
                                   : Result<std::string>(std::string());
    if (resp->body) resp->body->Close();
    // With Debug on, a body over the limit ends the call here, before Exchange has a response.
    if (!body) return body.error();
    logDump(dumpResponse(*resp, *body));
    // The read above used up the original body, so a fresh one over the same bytes takes its place
    // for Exchange to read.
    resp->body = lib::net::StringBody(*body);
  }
  return resp;
}

}  // namespace runtime

#pragma once

// multipart/form-data bodies (RFC 7578) and URL-encoded forms.
//
//   lib::net::MultipartWriter mw;             // random boundary
//   mw.WriteField("name", "value");
//   mw.WriteFile("zip_file", "project.zip", bytes);
//   std::string body = mw.Close();
//   req.header.Set("Content-Type", mw.FormDataContentType());

#include <string>
#include <string_view>

#include "lib/net/url.h"

namespace lib::net {

class MultipartWriter {
 public:
  // A writer with a fresh random boundary (60 hexadecimal digits).
  MultipartWriter();
  // A writer with the given boundary (tests).
  explicit MultipartWriter(std::string boundary);

  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=<boundary>".
  std::string FormDataContentType() const;

  // A plain field: Content-Disposition only.
  void WriteField(std::string_view name, std::string_view value);
  // A file part: Content-Disposition with the file name, then
  // "Content-Type: application/octet-stream".
  void WriteFile(std::string_view fieldName, std::string_view fileName, std::string_view content);
  // Ends the body with the closing boundary and returns it whole.
  std::string Close();

 private:
  void Begin();
  std::string boundary_;
  std::string out_;
};

// A Content-Disposition parameter value: backslash and double quote escaped
// with a backslash, CR and LF written as %0D and %0A so that a name can
// never start another header line.
std::string EscapeQuotes(std::string_view s);

// Replaces the source of random boundaries (tests); an empty text restores it.
void SetMultipartBoundaryForTest(std::string boundary);

// A URL-encoded form body: the values encoded as a query ("application/x-www-form-urlencoded").
inline std::string EncodeForm(const Values& v) {
  return v.Encode();
}

}  // namespace lib::net

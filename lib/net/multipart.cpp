// Multipart bodies and URL-encoded forms.

#include "lib/net/multipart.h"

#include <sys/random.h>

#include <mutex>
#include <random>

namespace lib::net {

namespace {

// Builds multipart/form-data bodies in memory: each part is appended to one string, which the
// closing line completes and which is then moved out to the caller. The boundary is picked once,
// at construction, from the kernel's generator or from a fixed text kept under a process-wide
// mutex, so a writer keeps its boundary even when that text changes later. All parts must be
// written before Close.
std::mutex g_boundaryMu;
std::string& FixedBoundary() {
  static std::string b;
  return b;
}

std::string RandomBoundary() {
  {
    std::lock_guard<std::mutex> lock(g_boundaryMu);
    // The copy for the caller is made while the lock is held, as another thread may be replacing
    // the string.
    if (!FixedBoundary().empty()) return FixedBoundary();
  }
  unsigned char raw[30];
  // The kernel's generator (no library to load); fails only on a kernel
  // without the call.
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    std::random_device rd;
    for (unsigned char& b : raw) b = static_cast<unsigned char>(rd());
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    // High digit first: the byte 0xA7 becomes "a7", so 30 bytes give 60 digits.
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace

void SetMultipartBoundaryForTest(std::string boundary) {
  std::lock_guard<std::mutex> lock(g_boundaryMu);
  FixedBoundary() = std::move(boundary);
}

std::string EscapeQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  return out;
}

MultipartWriter::MultipartWriter() : boundary_(RandomBoundary()) {}
MultipartWriter::MultipartWriter(std::string boundary) : boundary_(std::move(boundary)) {}

std::string MultipartWriter::FormDataContentType() const {
  // A boundary with special characters would need quotes.
  if (boundary_.find_first_of("()<>@,;:\\\"/[]?= ") != std::string::npos) {
    return "multipart/form-data; boundary=\"" + boundary_ + "\"";
  }
  return "multipart/form-data; boundary=" + boundary_;
}

void MultipartWriter::Begin() {
  // The line break before a later boundary belongs to the delimiter, not to the part before it, so
  // part contents stay byte for byte as given. The first part has nothing before it and starts
  // with "--" at once.
  out_ += (out_.empty() ? "--" : "\r\n--") + boundary_ + "\r\n";
}

void MultipartWriter::WriteField(std::string_view name, std::string_view value) {
  Begin();
  out_ += "Content-Disposition: form-data; name=\"" + EscapeQuotes(name) + "\"\r\n\r\n";
  out_ += value;
}

void MultipartWriter::WriteFile(std::string_view fieldName, std::string_view fileName,
                                std::string_view content) {
  Begin();
  out_ += "Content-Disposition: form-data; name=\"" + EscapeQuotes(fieldName) + "\"; filename=\"" +
          EscapeQuotes(fileName) + "\"\r\n";
  out_ += "Content-Type: application/octet-stream\r\n\r\n";
  out_ += content;
}

std::string MultipartWriter::Close() {
  out_ += "\r\n--" + boundary_ + "--\r\n";
  // Only the body is moved out; boundary_ stays, so FormDataContentType still works after Close.
  return std::move(out_);
}

}  // namespace lib::net

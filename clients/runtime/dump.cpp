// The debug dumps of requests and answers. The dumps
// never show a secret: credential members of JSON bodies, tool-server header
// values and URL queries, and the authentication headers are masked, and so
// is the configured key wherever a body holds it.

#include <cstdio>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "clients/runtime/client.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"
#include "lib/base/time.h"
#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "lib/net/url.h"

namespace runtime {

using lib::base::Error;
using lib::base::Result;

namespace {

constexpr std::string_view kMask = "****";

struct SecretSet {
  std::mutex mu;
  std::set<std::string, std::less<>> values = {
      "token",
      "credentials",
      "sslCert",
      "credential",
      "password",
      "privateKey",
      "clientSecret",
      "api_key",
      "access_key",
      "secret_key",
      "service_account_json",
  };
  std::set<std::string, std::less<>> mapValues;
  std::set<std::string, std::less<>> urlQuery;
};

SecretSet& Secrets() {
  static SecretSet s;
  return s;
}

// The readers match member names ignoring letter case, so the mask does too.
bool Named(const std::set<std::string, std::less<>>& names, std::string_view key) {
  if (names.count(key)) return true;
  for (const std::string& n : names) {
    if (lib::base::EqualFold(n, key)) return true;
  }
  return false;
}

std::string MaskURLQuery(const std::string& url) {
  const size_t q = url.find('?');
  if (q == std::string::npos) return url;
  return url.substr(0, q + 1) + std::string(kMask);
}

void MaskValue(nlohmann::json& v, SecretSet& s) {
  if (v.is_array()) {
    for (auto& x : v) MaskValue(x, s);
    return;
  }
  if (!v.is_object()) return;
  for (auto& [k, x] : v.items()) {
    if (Named(s.values, k)) {
      if (!x.is_null()) x = std::string(kMask);
    } else if (Named(s.mapValues, k) && x.is_object()) {
      for (auto& [hk, hv] : x.items()) {
        (void)hk;
        if (!hv.is_null()) hv = std::string(kMask);
      }
    } else if (Named(s.urlQuery, k) && x.is_string()) {
      x = MaskURLQuery(x.get<std::string>());
    } else {
      MaskValue(x, s);
    }
  }
}

bool IsText(std::string_view contentType, std::string_view body) {
  const std::string ct = lib::base::ToLower(contentType);
  const bool textual = lib::base::HasPrefix(ct, "text/") || ct.empty();
  return textual && lib::base::ValidUTF8(body);
}

std::string Sized(std::string_view what, size_t n) {
  return "[" + std::string(what) + ", " + std::to_string(n) + " bytes]";
}

void AppendHeaders(std::string& out, const lib::net::Header& h) {
  for (const auto& [name, value] : h.Fields()) {
    out += name;
    out += ": ";
    out += IsSecretHeader(name) ? std::string(kMask) : value;
    out += "\r\n";
  }
}

std::mutex logMu;

}  // namespace

void logDump(const std::string& dump) {
  std::string record = lib::base::SystemClock().Now().Format(lib::base::kLayoutDateTime);
  record += " \n";
  // A server that echoes the Authorization header must not show the key.
  record += lib::base::Redact(dump);
  record += "\n";
  std::lock_guard<std::mutex> lock(logMu);
  std::fwrite(record.data(), 1, record.size(), stderr);
  std::fflush(stderr);
}

std::string dumpRequest(const lib::net::Request& req) {
  std::string out = req.method + " " + req.url.RequestURI() + " HTTP/1.1\r\n";
  out += "Host: " + req.url.host + "\r\n";
  AppendHeaders(out, req.header);
  out += "\r\n";
  if (req.body) out += MaskBodyForDump(*req.body, req.header.Get("Content-Type"));
  return out;
}

std::string dumpResponse(const lib::net::Response& resp, std::string_view body) {
  std::string out =
      (resp.proto.empty() ? std::string("HTTP/1.1") : resp.proto) + " " + resp.status + "\r\n";
  AppendHeaders(out, resp.header);
  out += "\r\n";
  out += MaskBodyForDump(body, resp.header.Get("Content-Type"));
  return out;
}

void RegisterSecretKeys(const SecretKeys& keys) {
  SecretSet& s = Secrets();
  std::lock_guard<std::mutex> lock(s.mu);
  s.values.insert(keys.values.begin(), keys.values.end());
  s.mapValues.insert(keys.mapValues.begin(), keys.mapValues.end());
  s.urlQuery.insert(keys.urlQuery.begin(), keys.urlQuery.end());
}

bool IsSecretHeader(std::string_view name) {
  return lib::base::EqualFold(name, "Authorization") ||
         lib::base::EqualFold(name, "Proxy-Authorization") ||
         lib::base::EqualFold(name, "Cookie") || lib::base::EqualFold(name, "Set-Cookie");
}

std::string MaskBodyForDump(std::string_view body, std::string_view contentType) {
  if (body.empty()) return "";
  const std::string ct = lib::base::ToLower(contentType);
  // What the body is decides, not only its label: JSON sent as text/plain, or
  // with no type and white space first, holds the same secrets.
  const size_t lead = body.find_first_not_of(" \t\r\n");
  const bool looksJSON = lead != std::string_view::npos && (body[lead] == '{' || body[lead] == '[');
  if (IsJSONContentType(ct) || looksJSON) {
    Result<nlohmann::json> doc = lib::json::Parse(body);
    if (!doc) return Sized("body that is not valid JSON", body.size());
    {
      SecretSet& s = Secrets();
      std::lock_guard<std::mutex> lock(s.mu);
      MaskValue(*doc, s);
    }
    // The key a service echoes is masked inside the texts, whatever escapes
    // spelled it, and the dump stays JSON.
    lib::json::Writer w(lib::json::Style::Compact);
    w.Masking(lib::base::Redacted()).Value(*doc);
    Result<std::string> text = std::move(w).Finish();
    return text ? *text : Sized("JSON body", body.size());
  }
  if (lib::base::HasPrefix(ct, "multipart/")) return Sized("multipart body", body.size());
  if (lib::base::HasPrefix(ct, "application/x-www-form-urlencoded")) {
    // Form fields: values of secret names are masked.
    std::string out;
    SecretSet& s = Secrets();
    std::lock_guard<std::mutex> lock(s.mu);
    for (const std::string& pair : lib::base::Split(body, "&")) {
      if (!out.empty()) out += '&';
      const lib::base::CutResult c = lib::base::Cut(pair, "=");
      out += c.before;
      // A key is read decoded ("pass%77ord" is "password").
      Result<std::string> key = lib::net::QueryUnescape(c.before);
      bool secret = Named(s.values, key ? *key : c.before);
      if (c.found) out += "=" + (secret ? std::string(kMask) : c.after);
    }
    return lib::base::Redact(out);
  }
  if (IsText(ct, body)) return lib::base::Redact(body);
  return Sized(ct.empty() ? std::string("binary body") : "body of " + ct, body.size());
}

}  // namespace runtime

// Opening libcurl and the OpenSSL functions its TLS hooks call, at first use.

#include "lib/net/curl_loader.h"

#include <atomic>
#include <cassert>
#include <mutex>
#include <string_view>

#include "lib/base/dynlib.h"

namespace lib::net {

using lib::base::Error;
using lib::base::Result;
using lib::base::SharedLibrary;
using lib::base::Status;

namespace {

Error LoadError(const std::string& why) {
  return Error::New("libcurl could not be loaded: " + why);
}

Result<SharedLibrary> Open(const std::string& soname) {
  Result<SharedLibrary> lib = SharedLibrary::Open(soname);
  if (!lib.ok()) return LoadError(lib.error().Text());
  return lib;
}

// Stays null until LoadCurl() has both filled its table and initialised curl; a failed load leaves
// it null.
std::atomic<const CurlApi*> g_loaded{nullptr};

}  // namespace

// Stops at the first library or function that fails to resolve, so a caller gets a complete table
// or an error, not a partly filled one.
Result<CurlApi> OpenCurl(const CurlLibraries& libs) {
  const SharedLibrary curl = TRY(Open(libs.curl));
  const SharedLibrary ssl = TRY(Open(libs.ssl));
  const SharedLibrary crypto = TRY(Open(libs.crypto));
  CurlApi api;
// One name serves as both the symbol looked up and the CurlApi member that receives it, so the two
// must be spelled alike.
#define LIB_NET_RESOLVE(lib, name) \
  if (Status s = lib.Resolve(#name, api.name); !s.ok()) return LoadError(s.error().Text());
#define LIB_NET_CURL(name) LIB_NET_RESOLVE(curl, name)
#define LIB_NET_SSL(name) LIB_NET_RESOLVE(ssl, name)
#define LIB_NET_CRYPTO(name) LIB_NET_RESOLVE(crypto, name)
  LIB_NET_CURL_FUNCTIONS(LIB_NET_CURL)
  LIB_NET_SSL_FUNCTIONS(LIB_NET_SSL)
  LIB_NET_CRYPTO_FUNCTIONS(LIB_NET_CRYPTO)
#undef LIB_NET_CURL
#undef LIB_NET_SSL
#undef LIB_NET_CRYPTO
#undef LIB_NET_RESOLVE
  // The TLS hooks take curl's TLS objects for OpenSSL 3's.
  const curl_version_info_data* info = api.curl_version_info(CURLVERSION_NOW);
  std::string_view tls = info && info->ssl_version ? info->ssl_version : "";
  // "OpenSSL/3.0.2" passes; "OpenSSL/1.1.1" and "GnuTLS/3.7.9" do not, nor does the empty text
  // that stands for a missing version.
  if (tls.substr(0, 9) != "OpenSSL/3") {
    return LoadError(libs.curl + " uses " + (tls.empty() ? "no TLS library" : std::string(tls)) +
                     ", not OpenSSL 3");
  }
  return api;
}

Result<const CurlApi*> LoadCurl() {
  static std::once_flag once;
  static CurlApi api;
  static Error failed;
  // A failure returns normally from the lambda, which uses up the flag: later calls get the same
  // stored error and do not try again.
  std::call_once(once, [] {
    Result<CurlApi> r = OpenCurl(CurlLibraries{});
    if (!r.ok()) {
      failed = r.error();
      return;
    }
    api = *r;
    if (CURLcode c = api.curl_global_init(CURL_GLOBAL_DEFAULT); c != CURLE_OK) {
      failed = LoadError(std::string("curl_global_init: ") + api.curl_easy_strerror(c));
      return;
    }
    // Pairs with the acquire load in Curl(): a thread that sees the pointer also sees the filled
    // table.
    g_loaded.store(&api, std::memory_order_release);
  });
  if (failed) return failed;
  return &api;
}

const CurlApi& Curl() {
  const CurlApi* api = g_loaded.load(std::memory_order_acquire);
  assert(api && "Curl() before a LoadCurl() that succeeded");
  return *api;
}

}  // namespace lib::net

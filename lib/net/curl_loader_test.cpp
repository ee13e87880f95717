// Tests of the libcurl loader.

#include "lib/net/curl_loader.h"

#include <gtest/gtest.h>

#include "lib/base/dynlib.h"

namespace lib::net {
namespace {

// Checks that opening libcurl and OpenSSL gives either a usable function table or an error that
// names what went wrong. The failure cases call OpenCurl directly with altered library names and
// look at the text of the error. The last test goes through LoadCurl and Curl instead, then makes
// calls through the returned pointers, so it needs a libcurl built over OpenSSL 3 on the machine.
TEST(CurlLoaderTest, FailuresAreErrorsThatSayWhy) {
  struct Case {
    CurlLibraries libs;
    std::vector<std::string> says;
  };
  // Each case replaces one name and leaves the other two at their defaults, so the expected text
  // can be tied to that one library.
  const Case cases[] = {
      {{.curl = "libcorvane-absent.so.4"},
       {"libcurl could not be loaded: ", "libcorvane-absent.so.4: cannot open shared object file"}},
      {{.ssl = "libcorvane-absent-ssl.so.3"},
       {"libcurl could not be loaded: ", "libcorvane-absent-ssl.so.3"}},
      {{.crypto = "libcorvane-absent-crypto.so.3"},
       {"libcurl could not be loaded: ", "libcorvane-absent-crypto.so.3"}},
      // A library that opens but is not libcurl.
      {{.curl = "libc.so.6"}, {"libcurl could not be loaded: ", "curl_global_init"}},
      {{.ssl = "libc.so.6"}, {"libcurl could not be loaded: ", "SSL_get_SSL_CTX"}},
  };
  for (const Case& c : cases) {
    lib::base::Result<CurlApi> api = OpenCurl(c.libs);
    ASSERT_FALSE(api.ok()) << c.libs.curl << " " << c.libs.ssl << " " << c.libs.crypto;
    const std::string text = api.error().Text();
    // rfind from position 0 can match only at the start, so this demands the prefix, while the
    // loop accepts each part anywhere.
    EXPECT_EQ(text.rfind(c.says[0], 0), 0u) << text;
    for (const std::string& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << text;
  }
}

TEST(CurlLoaderTest, RefusesALibcurlOverAnotherTLSLibrary) {
  CurlLibraries libs;
  libs.curl = "libcurl-gnutls.so.4";
  if (!lib::base::SharedLibrary::Open(libs.curl).ok()) GTEST_SKIP() << "no " << libs.curl;
  lib::base::Result<CurlApi> api = OpenCurl(libs);
  ASSERT_FALSE(api.ok());
  const std::string text = api.error().Text();
  EXPECT_EQ(text.rfind("libcurl could not be loaded: libcurl-gnutls.so.4 uses GnuTLS/", 0), 0u)
      << text;
  EXPECT_NE(text.find(", not OpenSSL 3"), std::string::npos) << text;
}

TEST(CurlLoaderTest, LoadsTheSystemLibcurlOnce) {
  lib::base::Result<const CurlApi*> first = LoadCurl();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  lib::base::Result<const CurlApi*> again = LoadCurl();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*first, *again);
  // Comparing addresses, not contents, shows that one table is shared.
  EXPECT_EQ(&Curl(), *first);

  const curl_version_info_data* info = Curl().curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::string(info->ssl_version).rfind("OpenSSL/3", 0), 0u) << info->ssl_version;
  CURL* easy = Curl().curl_easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(Curl().curl_easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1/"), CURLE_OK);
  Curl().curl_easy_cleanup(easy);
}

}  // namespace
}  // namespace lib::net

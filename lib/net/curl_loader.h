#pragma once

// libcurl, and the OpenSSL functions the transport's TLS hooks call, are
// opened with dlopen when the first request is sent instead of being linked:
// a run that never sends one (--version, --help) starts without them and
// without the dozen libraries they pull in. The headers give the types and
// constants only.

// The calls go through function pointers, which curl's type-checking macros
// cannot wrap; include this header before any other that includes curl.h.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

#include "lib/base/result.h"

namespace lib::net {

#define LIB_NET_CURL_FUNCTIONS(X) \
  X(curl_global_init)             \
  X(curl_version_info)            \
  X(curl_easy_init)               \
  X(curl_easy_cleanup)            \
  X(curl_easy_setopt)             \
  X(curl_easy_getinfo)            \
  X(curl_easy_strerror)           \
  X(curl_easy_pause)              \
  X(curl_multi_init)              \
  X(curl_multi_cleanup)           \
  X(curl_multi_add_handle)        \
  X(curl_multi_remove_handle)     \
  X(curl_multi_setopt)            \
  X(curl_multi_socket_action)     \
  X(curl_multi_info_read)         \
  X(curl_multi_strerror)          \
  X(curl_slist_append)            \
  X(curl_slist_free_all)

#define LIB_NET_SSL_FUNCTIONS(X)        \
  X(SSL_get_SSL_CTX)                    \
  X(SSL_get_ex_data_X509_STORE_CTX_idx) \
  X(SSL_CTX_get_ex_data)                \
  X(SSL_CTX_set_ex_data)                \
  X(SSL_CTX_get_cert_store)             \
  X(SSL_CTX_set_cert_store)             \
  X(SSL_CTX_get_verify_mode)            \
  X(SSL_CTX_set_verify)                 \
  X(SSL_CTX_set_msg_callback)           \
  X(SSL_CTX_ctrl)                       \
  X(SSL_get0_alpn_selected)

#define LIB_NET_CRYPTO_FUNCTIONS(X)  \
  X(CRYPTO_get_ex_new_index)         \
  X(ERR_clear_error)                 \
  X(d2i_X509)                        \
  X(X509_up_ref)                     \
  X(X509_free)                       \
  X(X509_get_ext_d2i)                \
  X(X509_get_subject_name)           \
  X(X509_NAME_get_text_by_NID)       \
  X(X509_STORE_new)                  \
  X(X509_STORE_add_cert)             \
  X(X509_STORE_CTX_get_ex_data)      \
  X(X509_STORE_CTX_get_error_depth)  \
  X(X509_STORE_CTX_get_current_cert) \
  X(X509_verify_cert_error_string)   \
  X(GENERAL_NAMES_free)              \
  X(ASN1_STRING_get0_data)           \
  X(ASN1_STRING_length)              \
  X(OPENSSL_sk_num)                  \
  X(OPENSSL_sk_value)

// The functions, named as the libraries name them.
struct CurlApi {
#define LIB_NET_MEMBER(name) decltype(&::name) name = nullptr;
  LIB_NET_CURL_FUNCTIONS(LIB_NET_MEMBER)
  LIB_NET_SSL_FUNCTIONS(LIB_NET_MEMBER)
  LIB_NET_CRYPTO_FUNCTIONS(LIB_NET_MEMBER)
#undef LIB_NET_MEMBER
};

// The shared objects to open.
struct CurlLibraries {
  std::string curl = "libcurl.so.4";
  std::string ssl = "libssl.so.3";
  std::string crypto = "libcrypto.so.3";
};

// Opens the libraries and resolves every function; libcurl must use
// OpenSSL 3 for its TLS. Errors read "libcurl could not be loaded: " and the
// loader's reason.
lib::base::Result<CurlApi> OpenCurl(const CurlLibraries& libs);

// The process's table: opened and initialised (curl_global_init) at the
// first call; later calls return the same table, or the same error.
lib::base::Result<const CurlApi*> LoadCurl();

// The table of a LoadCurl() that succeeded.
const CurlApi& Curl();

}  // namespace lib::net

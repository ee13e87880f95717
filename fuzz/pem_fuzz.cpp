// The CA file reader (`certPool`) and the PEM reading under it: each block
// read leaves a shorter tail of the text; the file gives roots exactly when
// its text adds a certificate, no more than it has CERTIFICATE blocks; a good
// certificate before the text, or after it on a line of its own, adds one
// more; the error never quotes the file.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/check.h"
#include "fuzz/scratch.h"
#include "internal/corvane/transport.h"
#include "lib/net/pem.h"
#include "lib/net/transport.h"

namespace {

// A self-signed certificate that parses.
constexpr std::string_view kGood = R"(-----BEGIN CERTIFICATE-----
MIIBdTCCARugAwIBAgIUPEEZmi9Bv9ijjjfjFxqAlxK1yvIwCgYIKoZIzj0EAwIw
DzENMAsGA1UEAwwEZnV6ejAgFw0yNjEyMTcxNTM2MzJaGA8yMTI2MTEyMzE1MzYz
MlowDzENMAsGA1UEAwwEZnV6ejBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABP3m
IkvzjphCnuXrMC4NrsAN3fS2K9Ycgj/FLU52lyQNfWqZCT2kPFtDO1rBbv0JfChN
+Z0ru0u9yQPsNk2tZn6jUzBRMB0GA1UdDgQWBBSrQQyblya/JtpJXHTZjIXpVbrN
ITAfBgNVHSMEGDAWgBSrQQyblya/JtpJXHTZjIXpVbrNITAPBgNVHRMBAf8EBTAD
AQH/MAoGCCqGSM49BAMCA0gAMEUCIFSb/SyjfE1GsRCboTmz5e00Po2+ireQKIuF
4pPEpjYGAiEA7xGe+BKWIYpeafpxFJyyvWraDvy1ScAFu8t35e2F7Sc=
-----END CERTIFICATE-----
)";

std::string FileOf(std::string_view text) {
  static const fuzz::ScratchDir dir("pem-fuzz");
  const std::string path = dir.path + "/ca.pem";
  // A new file each time: truncating one makes ext4 write it out on close.
  std::remove(path.c_str());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::abort();
  }
  return path;
}

size_t Added(std::string_view text) {
  lib::net::CertPool pool = lib::net::CertPool::Empty();
  const bool any = pool.AppendCertsFromPEM(text);
  fuzz::Check(any == (pool.Added() > 0), "a pool says otherwise than it holds");
  return pool.Added();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  for (std::string_view left = text;;) {
    lib::net::PemNext next = lib::net::DecodePEM(left);
    if (!next.block) {
      fuzz::Check(next.rest.data() == left.data() && next.rest.size() == left.size(),
                  "no block, yet not the whole text left");
      break;
    }
    fuzz::Check(next.rest.size() < left.size() &&
                    next.rest.data() + next.rest.size() == left.data() + left.size(),
                "a block leaves no shorter tail of the text");
    left = next.rest;
  }
  const size_t added = Added(text);
  fuzz::Check(added <= fuzz::Count(text, "-----BEGIN CERTIFICATE-----"),
              "more certificates than CERTIFICATE blocks");
  fuzz::Check(Added(std::string(kGood) + std::string(text)) == added + 1,
              "a good certificate before the text is not added");
  fuzz::Check(Added(std::string(text) + "\n" + std::string(kGood)) == added + 1,
              "a good certificate after the text is not added");

  auto pool = corvane::certPool(FileOf(text));
  fuzz::Check(pool.ok() == (added > 0), "the file gives roots otherwise than its text",
              pool.ok() ? "" : pool.error().Text());
  if (pool.ok()) {
    fuzz::Check(*pool && (*pool)->Added() == added && (*pool)->UsesSystemRoots(),
                "the file's roots are not its certificates and the system's");
  }

  auto secret = corvane::certPool(FileOf(fuzz::WithSecrets(text)));
  if (!secret.ok()) fuzz::CheckNoSecret(secret.error().Text());
  return 0;
}

// MIME sniffing: no crash, and always a media type.

#include "fuzz/check.h"
#include "lib/net/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string type = lib::net::DetectContentType(fuzz::Text(data, size));
  fuzz::Check(type.find('/') != std::string::npos, "not a media type", type);
  return 0;
}

// The zip reader: no crash on any archive, and a read never returns more
// than the limit it was given.

#include "fuzz/check.h"
#include "lib/base/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto zip = lib::base::ZipArchive::Open(std::string(fuzz::Text(data, size)));
  if (!zip.ok()) return 0;
  const auto& entries = zip->Entries();
  for (size_t i = 0; i < entries.size() && i < 64; ++i) {
    constexpr uint64_t kLimit = 1 << 20;
    auto content = zip->Read(i, kLimit);
    if (content.ok()) fuzz::Check(content->size() <= kLimit, "read past its limit");
  }
  return 0;
}

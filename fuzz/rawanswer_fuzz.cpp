// The readers of an answer's raw bytes as they arrive, ahead of the HTTP
// library, held to plain readings written here. ChunkScan, over a chunked
// body cut into pieces anywhere: a size line is hex digits then anything up
// to its line feed, a chunk's data its size in bytes then anything up to a
// line feed, a size of 0 (or none) starts the trailers, where nothing is
// read; the scan refuses exactly when a size passes the ceiling, in the
// piece that holds the digit that takes it past, and is in the trailers
// exactly when the reading reached them. HeadHasBareCR: a carriage return
// that a line feed does not follow, in a line before the first empty one
// (no bytes, or only a carriage return, before its line feed), one at the
// very end not judged. The first byte picks the reader; for ChunkScan the
// next two give the ceiling, the next four the seed of the cuts.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/chunked.h"
#include "lib/net/answer_head.h"

namespace {

constexpr size_t npos = std::string_view::npos;

struct chunkReading {
  size_t pastCeiling = npos;  // the digit that takes a size past the ceiling
  bool trailers = false;
};

chunkReading ReadChunks(std::string_view raw, size_t ceiling) {
  chunkReading r;
  for (size_t i = 0;;) {
    size_t size = 0;
    for (; i < raw.size(); ++i) {
      const char c = raw[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) break;
      size = size * 16 + static_cast<size_t>(digit);
      if (size > ceiling) {
        r.pastCeiling = i;
        return r;
      }
    }
    size_t lf = raw.find('\n', i);
    if (lf == npos) return r;
    if (size == 0) {
      r.trailers = true;
      return r;
    }
    i = lf + 1 + size;
    if (i > raw.size()) return r;
    lf = raw.find('\n', i);
    if (lf == npos) return r;
    i = lf + 1;
  }
}

void CheckChunkScan(std::string_view input) {
  if (input.size() < 2) return;
  const size_t ceiling = (static_cast<unsigned char>(input[0]) |
                          static_cast<size_t>(static_cast<unsigned char>(input[1])) << 8) %
                         4096;
  input.remove_prefix(2);
  uint32_t seed = fuzz::TakeSeed(input) | 1;
  const chunkReading want = ReadChunks(input, ceiling);
  lib::net::ChunkScan scan;
  bool ok = true;
  size_t taken = 0;
  while (ok && taken < input.size()) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    const size_t n =
        std::min<size_t>(input.size() - taken, (seed & 7) == 0 ? 1 + seed % 512 : 1 + seed % 5);
    ok = scan.Take(input.substr(taken, n), ceiling);
    if (!ok) {
      fuzz::Check(want.pastCeiling != npos, "a chunk within the ceiling was refused");
      fuzz::Check(taken <= want.pastCeiling && want.pastCeiling < taken + n,
                  "a chunk past the ceiling was refused in another piece");
    }
    taken += n;
  }
  fuzz::Check(ok == (want.pastCeiling == npos), "a chunk past the ceiling was taken");
  fuzz::Check((scan.fault() == lib::net::FramingFault::kChunkTooLarge) == !ok,
              "the fault is not the refusal's");
  fuzz::Check(scan.InTrailers() == (ok && want.trailers),
              "the scan is in the trailers otherwise than the reading");
}

bool BareCRBeforeTheEnd(std::string_view raw) {
  for (size_t start = 0;;) {
    const size_t lf = raw.find('\n', start);
    const std::string_view line = raw.substr(start, lf == npos ? npos : lf - start);
    if (lf != npos && (line.empty() || line == "\r")) return false;
    for (size_t k = 0; k < line.size(); ++k) {
      if (line[k] != '\r') continue;
      if (k + 1 < line.size()) return true;
      if (lf == npos) return false;  // the very end: the next byte decides
    }
    if (lf == npos) return false;
    start = lf + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  if (text.empty()) return 0;
  const bool chunks = text[0] & 1;
  text.remove_prefix(1);
  if (chunks) {
    CheckChunkScan(text);
  } else {
    fuzz::Check(lib::net::HeadHasBareCR(text) == BareCRBeforeTheEnd(text),
                "HeadHasBareCR disagrees with the reading", text);
  }
  return 0;
}

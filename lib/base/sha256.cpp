// SHA-256 (with the processor's SHA instructions where present) and base64.

#include "lib/base/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace lib::base {

namespace {

// SHA-256 as FIPS 180-4 defines it, written here so that hashing needs no
// crypto library at start-up or at all.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `n` must lie between 1 and 31: at 0 the left shift would be by 32, which is undefined for a
// 32-bit value. The calls here pass constants from 2 to 25.
constexpr uint32_t Rotr(uint32_t x, int n) {
  return x >> n | x << (32 - n);
}

// Folds one 64-byte block into the state `h`. The eighth working variable is called `k` because
// `h` already names the state.
void Compress(uint32_t h[8], const unsigned char* block) {
  uint32_t w[64];
  // Words are read big-endian whatever the machine's byte order: bytes 61 62 63 80 become
  // 0x61626380. Widening to uint32_t before the shift keeps a high byte out of an int's sign bit.
  for (int i = 0; i < 16; ++i) {
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
           uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
  }
  // Each later word mixes four earlier ones, so the order must be ascending: w[16] needs w[0],
  // w[1], w[9] and w[14].
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 =
        k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The variables move down one place, last first, so that each takes its neighbour's old value;
    // t1 and t2 were computed before any of them changed.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Added to the old state, not stored over it: this chains each block to the ones before it.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

#if defined(__x86_64__)

// The same compression with the processor's SHA instructions, several times
// faster: a workspace of thousands of files is hashed on every save. The
// state is kept as the instructions want it, ABEF and CDGH.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressShaNi(uint32_t h[8],
                                                               const unsigned char* p,
                                                               size_t blocks) {
  // Reverses the bytes within each 32-bit lane, the vector form of the big-endian load in
  // Compress.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // Vector names list the lanes from highest to lowest, so `dcba` has h[0] in its lowest lane. The
  // shuffles below regroup the eight words into the two halves that the round instruction takes.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4]));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abefSaved = abef, cdghSaved = cdgh;
    // A ring of four vectors holds the last 16 schedule words. At step i, w[i % 4] still has the
    // words from 16 back and is overwritten with the new ones: step 4 replaces words 0-3 with
    // 16-19.
    __m128i w[4];
    for (int i = 0; i < 16; ++i) {
      __m128i& x = w[i % 4];
      if (i < 4) {
        x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                             byteSwap);
      } else {
        // w[t] = s1(w[t-2]) + w[t-7] + s0(w[t-15]) + w[t-16], four at a time.
        __m128i t = _mm_sha256msg1_epu32(x, w[(i - 3) % 4]);
        // The shift by 4 bytes picks w[t-7] across two vectors: at step 4 it takes words 9-12 out
        // of 8-11 and 12-15.
        t = _mm_add_epi32(t, _mm_alignr_epi8(w[(i - 1) % 4], w[(i - 2) % 4], 4));
        x = _mm_sha256msg2_epu32(t, w[(i - 1) % 4]);
      }
      __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * i]));
      __m128i msg = _mm_add_epi32(x, k);
      // Each instruction does two rounds with the low two words of `msg` and returns the new ABEF,
      // while the old ABEF becomes the new CDGH. So the variables trade roles after the first call
      // and are back in place after the second, whose shuffle brings down the upper two words.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(msg, 0x0E));
    }
    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
  }
  // Undoes the regrouping, so that `h` is again a to h in memory order, as Compress leaves it.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), hgfe);
}

// Asks the processor once; the function-local static keeps the answer and its initialization is
// thread-safe.
bool HasShaNi() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Taken before the next query, which overwrites `c`.
    bool sse = (c & bit_SSE4_1) && (c & bit_SSSE3);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return sse && (b & bit_SHA);
  }();
  return has;
}

#endif

// Folds `blocks` whole blocks of 64 bytes into `h`; zero blocks leave it unchanged. The processor
// check must come before CompressShaNi, whose instructions would fault where they are not
// supported.
void CompressBlocks(uint32_t h[8], const unsigned char* p, size_t blocks, bool accelerated) {
#if defined(__x86_64__)
  if (accelerated && HasShaNi()) return CompressShaNi(h, p, blocks);
#else
  (void)accelerated;
#endif
  for (; blocks > 0; --blocks, p += 64) Compress(h, p);
}

std::array<uint8_t, 32> Digest(std::string_view data, bool accelerated) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  CompressBlocks(h, p, n / 64, accelerated);
  p += n / 64 * 64;
  n %= 64;
  // The tail, the 0x80 marker and the bit length fill one or two blocks.
  unsigned char tail[128] = {};
  std::memcpy(tail, p, n);
  tail[n] = 0x80;
  // The marker and the length need 9 bytes beside the tail: 55 bytes still fit in one block, 56
  // take two.
  size_t blocks = n + 9 <= 64 ? 1 : 2;
  uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  // The length goes big-endian into the last 8 bytes of the final block: for "abc", 24 bits, the
  // very last byte is 0x18.
  for (int i = 0; i < 8; ++i)
    tail[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  CompressBlocks(h, tail, blocks, accelerated);
  std::array<uint8_t, 32> out{};
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<uint8_t>(h[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(h[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(h[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(h[i]);
  }
  return out;
}

constexpr char kHex[] = "0123456789abcdef";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a character, or -1 for any other, '=' and newlines included; Base64Decode
// tells those apart.
int DecodeChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error Corrupt(size_t at) {
  return Error::New("illegal base64 data at input byte " + std::to_string(at));
}

bool IsNewline(char c) {
  return c == '\n' || c == '\r';
}

}  // namespace

std::array<uint8_t, 32> Sha256(std::string_view data) {
  return Digest(data, true);
}

// Takes the plain Compress path even where the SHA instructions exist; the digest is the same.
std::array<uint8_t, 32> Sha256Portable(std::string_view data) {
  return Digest(data, false);
}

std::string HexEncode(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 2);
  // Unsigned, so that a byte from 0x80 up gives an index from 0 to 15, not a negative one.
  for (unsigned char c : data) {
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

// Between calls `buf_` holds the `buffered_` bytes, fewer than 64, that do not yet fill a block.
// With 10 held, a piece of 100 gives 54 to complete that block and leaves 46 held.
void Sha256Hasher::Write(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  total_ += n;
  if (buffered_ > 0) {
    size_t take = std::min(n, sizeof buf_ - buffered_);
    std::memcpy(buf_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    n -= take;
    // Still short of a block: going on would reset `buffered_` to 0 below and lose the held bytes.
    if (buffered_ < sizeof buf_) return;
    CompressBlocks(h_, buf_, 1, true);
    buffered_ = 0;
  }
  CompressBlocks(h_, p, n / 64, true);
  p += n / 64 * 64;
  n %= 64;
  std::memcpy(buf_, p, n);
  buffered_ = n;
}

// Pads as Digest does, but folds the padding into `h_` itself and resets nothing, so call it once,
// after the last Write.
std::string Sha256Hasher::HexSum() {
  unsigned char tail[128] = {};
  std::memcpy(tail, buf_, buffered_);
  tail[buffered_] = 0x80;
  size_t blocks = buffered_ + 9 <= 64 ? 1 : 2;
  uint64_t bits = total_ * 8;
  for (int i = 0; i < 8; ++i)
    tail[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  CompressBlocks(h_, tail, blocks, true);
  unsigned char out[32];
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<unsigned char>(h_[i] >> 24);
    out[4 * i + 1] = static_cast<unsigned char>(h_[i] >> 16);
    out[4 * i + 2] = static_cast<unsigned char>(h_[i] >> 8);
    out[4 * i + 3] = static_cast<unsigned char>(h_[i]);
  }
  return HexEncode(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

std::string Sha256Hex(std::string_view data) {
  auto d = Sha256(data);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    // One or two bytes remain, and the missing ones count as zero bits: "M" gives "TQ==", "Ma"
    // gives "TWE=".
    uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Quantum by quantum as Go's decoder goes, so that the reported offsets match.
Result<std::string> Base64Decode(std::string_view src) {
  std::string out;
  out.reserve(src.size() / 4 * 3);
  size_t si = 0;
  while (si < src.size()) {
    uint32_t dbuf[4] = {0, 0, 0, 0};
    // Characters of this quantum that carry data; they yield dlen - 1 bytes.
    size_t dlen = 4;
    Error trailing;
    for (size_t j = 0; j < 4; ++j) {
      if (si == src.size()) {
        // The input may end only between quanta, as after a final newline; "TWF" fails with offset
        // 0.
        if (j == 0) return out;
        return Corrupt(si - j);
      }
      unsigned char in = static_cast<unsigned char>(src[si]);
      ++si;
      int v = DecodeChar(in);
      if (v >= 0) {
        dbuf[j] = static_cast<uint32_t>(v);
        continue;
      }
      if (IsNewline(static_cast<char>(in))) {
        // Cancels the loop's increment, so a newline takes no place in the quantum. At j = 0 it
        // wraps around, which is defined for size_t, and the increment brings it back to 0.
        --j;
        continue;
      }
      // Padding may stand only in the third or fourth place. `si` is already past the character,
      // hence the - 1.
      if (in != '=' || j < 2) return Corrupt(si - 1);
      if (j == 2) {
        // "==" is expected; the first '=' is consumed already.
        while (si < src.size() && IsNewline(src[si])) ++si;
        if (si == src.size()) return Corrupt(src.size());
        if (src[si] != '=') return Corrupt(si - 1);
        ++si;
      }
      while (si < src.size() && IsNewline(src[si])) ++si;
      // Only newlines may follow the padding: "TQ==TQ==" is reported at offset 4.
      if (si < src.size()) trailing = Corrupt(si);
      dlen = j;
      break;
    }
    // Places not filled are zero, and the bits beyond the last whole byte are dropped unchecked:
    // "TR==" decodes to "M" just as "TQ==" does.
    uint32_t val = dbuf[0] << 18 | dbuf[1] << 12 | dbuf[2] << 6 | dbuf[3];
    char bytes[3] = {static_cast<char>(val >> 16), static_cast<char>(val >> 8 & 0xff),
                     static_cast<char>(val & 0xff)};
    out.append(bytes, dlen - 1);
    if (trailing) return trailing;
  }
  return out;
}

}  // namespace lib::base
